/*
 * Turns a --host value and an optional --port into a Target, and fills URL templates for one. The
 * port comes from the host text, from --port, or from protocol::kDefaultPort; when both are given,
 * their values must match.
 */
#include "cli/options/target.h"

#include "cli/options/host_port.h"
#include "core/port_text.h"
#include "core/protocol.h"

std::optional<Target> targetFrom(OptionReader &read, const QString &hostText,
                                 std::optional<QString> portOption) {
  const Parsed<HostPort> address = splitHostPort(hostText);
  if (!address) {
    read.refuse("--host: " + address.reason());
    return std::nullopt;
  }
  const QString defaultPort = QString::number(protocol::kDefaultPort);
  Target target;
  target.host = address->host;
  // portText keeps the port as it was typed: "--host dev:0x50" gives portText "0x50" and port 80,
  // and urlFor puts the typed text into {port}.
  target.portText = address->port.value_or(portOption.value_or(defaultPort));
  std::optional<int> port;
  if (address->port) {
    const Parsed<int> given = readPortValue(*address->port);
    if (!given)
      read.refuse("--host: '" + hostText + "' has port " +
                  QString(given.reason()).replace(" is not", ", not"));
    port = given.value();
  }
  if (portOption) {
    const Parsed<int> given = readPortValue(*portOption);
    if (!given) read.refuse("--port: " + given.reason());
    // Values are compared, not texts, so "--host a:80 --port 0x50" agree.
    if (port && given && *port != *given)
      read.refuse("--port " + *portOption + " and --host " + hostText + " name different ports");
    if (!port) port = given.value();
  }
  // The refusals above do not stop reading; the reader keeps the first one, and only here does the
  // function give up.
  if (!read.ok()) return std::nullopt;
  target.port = port.value_or(protocol::kDefaultPort);
  // An IPv6 host is bracketed: "fe80::1" with port 8080 shows as "[fe80::1]:8080".
  target.shown = (target.host.contains(':') ? "[" + target.host + "]" : target.host) + ':' +
                 QString::number(target.port);
  return target;
}

QString urlFor(const QString &pattern, const Target &target) {
  const QString host = target.host.contains(':') ? '[' + target.host + ']' : target.host;
  return QString(pattern).replace("{host}", host).replace("{port}", target.portText);
}

QString webServerFor(const QString &pattern, const Target &target) {
  return target.webUrl.isEmpty() ? urlFor(pattern, target) : target.webUrl;
}
