#include "cli/options/host_port.h"

std::optional<HostPort> splitHostPort(const QString &text, QString &why) {
  HostPort result;
  QString rest;
  if (text.startsWith('[')) {
    const qsizetype close = text.indexOf(']');
    if (close < 0) {
      why = QStringLiteral("'%1' opens a '[' that no ']' closes").arg(text);
      return std::nullopt;
    }
    result.host = text.mid(1, close - 1);
    rest = text.mid(close + 1);
    if (!rest.isEmpty() && !rest.startsWith(':')) {
      why = QStringLiteral("'%1' has '%2' after the ']'; write [ADDRESS]:PORT").arg(text, rest);
      return std::nullopt;
    }
  } else if (text.count(':') == 1) {
    result.host = text.section(':', 0, 0);
    rest = text.mid(result.host.size());
  } else {
    result.host = text;  // a name, an IPv4 address or a bare IPv6 address
  }
  if (rest.startsWith(':')) {
    result.port = rest.mid(1);
    if (result.port->isEmpty()) {
      why = QStringLiteral("'%1' has no port after the ':'").arg(text);
      return std::nullopt;
    }
  }
  if (result.host.isEmpty()) {
    why = text.isEmpty() ? QStringLiteral("the host is empty")
                         : QStringLiteral("'%1' has no host before the port").arg(text);
    return std::nullopt;
  }
  return result;
}
