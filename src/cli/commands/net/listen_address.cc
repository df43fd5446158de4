/*
 * Parses a HOST:PORT text into an address and port, and writes one back either as the URL a local
 * browser opens or as the system's HOST:PORT form. listenFailure gives one wording for a failed
 * listen, followed by the error's own message.
 */
#include "cli/commands/net/listen_address.h"

#include "core/errors.h"

std::optional<ListenAddress> parseListenAddress(const QString &text) {
  // The last colon splits the text, so an IPv6 host keeps its own colons: "[::1]:8080" gives host
  // "[::1]" and port "8080". A missing colon, a port that is not a number, or one above 65535 is
  // refused.
  const qsizetype colon = text.lastIndexOf(':');
  if (colon < 0) return std::nullopt;
  QString host = text.left(colon);
  bool ok = false;
  const uint port = text.mid(colon + 1).toUInt(&ok);
  if (!ok || port > 65535) return std::nullopt;
  ListenAddress address;
  address.port = quint16(port);
  if (host.startsWith('[') && host.endsWith(']')) host = host.mid(1, host.size() - 2);
  if (host == "localhost")
    address.host = QHostAddress::LocalHost;
  else if (host.isEmpty() || host == "*")
    address.host = QHostAddress::Any;
  else if (!address.host.setAddress(host))
    return std::nullopt;
  return address;
}

QString ListenAddress::url() const {
  QString shown = host.toString();
  // An every-address listen has no single address to open, so the loopback of its family is shown
  // instead. Any host with a colon in it is then bracketed for the URL.
  if (host == QHostAddress::Any || host == QHostAddress::AnyIPv4) shown = "127.0.0.1";
  if (host == QHostAddress::AnyIPv6) shown = "::1";
  if (shown.contains(':')) shown = '[' + shown + ']';
  return QStringLiteral("http://%1:%2/").arg(shown).arg(port);
}

QString ListenAddress::hostPort() const {
  const QString shown = host.toString();
  return (host.protocol() == QAbstractSocket::IPv6Protocol ? '[' + shown + ']' : shown) + ':' +
         QString::number(port);
}

QString listenFailure(const QString &where, const WebupError &error) {
  return "cannot listen on " + where + ": " + error.message();  // the system's words
}
