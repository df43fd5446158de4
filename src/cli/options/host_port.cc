/*
 * Splits a typed device address into a host and the port's text, leaving the port to be read as a
 * number later. A leading '[' marks a bracketed IPv6 host; otherwise exactly one colon divides
 * host from port, and text with two or more colons is taken whole as a host.
 */
#include "cli/options/host_port.h"

Parsed<HostPort> splitHostPort(const QString &text) {
  HostPort result;
  QString rest;
  const QString quoted = "'" + text + "'";
  if (text.startsWith('[')) {
    const qsizetype close = text.indexOf(']');
    if (close < 0) return Refusal{quoted + " opens a '[' that no ']' closes"};
    result.host = text.mid(1, close - 1);
    rest = text.mid(close + 1);
    if (!rest.isEmpty() && !rest.startsWith(':'))
      return Refusal{quoted + " has '" + rest + "' after the ']'; write [ADDRESS]:PORT"};
  } else if (text.count(':') == 1) {
    result.host = text.section(':', 0, 0);
    rest = text.mid(result.host.size());
  } else {
    result.host = text;  // a name, an IPv4 address or a bare IPv6 address
  }
  if (rest.startsWith(':')) {
    result.port = rest.mid(1);
    if (result.port->isEmpty()) return Refusal{quoted + " has no port after the ':'"};
  }
  // ":80" and "[]:80" end here with no host before the port.
  if (result.host.isEmpty())
    return Refusal{text.isEmpty() ? QStringLiteral("the host is empty")
                                  : quoted + " has no host before the port"};
  return result;
}
