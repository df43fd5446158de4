#include "cli/options/target.h"

#include "cli/options/host_port.h"
#include "cli/options/port_value.h"
#include "core/protocol.h"

std::optional<Target> targetFrom(OptionReader &read, const QString &hostText,
                                 std::optional<QString> portOption) {
  QString why;
  const std::optional<HostPort> address = splitHostPort(hostText, why);
  if (!address) {
    read.refuse("--host: " + why);
    return std::nullopt;
  }
  const QString defaultPort = QString::number(protocol::kDefaultPort);
  Target target{address->host, address->port.value_or(portOption.value_or(defaultPort)), {}};
  std::optional<int> port;
  if (address->port) {
    port = readPortValue(*address->port, why);
    if (!port)
      read.refuse(QStringLiteral("--host: '%1' has port %2")
                      .arg(hostText, why.replace(" is not", ", not")));
  }
  if (portOption) {
    const std::optional<int> given = readPortValue(*portOption, why);
    if (!given) read.refuse("--port: " + why);
    if (port && given && *port != *given)
      read.refuse(QStringLiteral("--port %1 and --host %2 name different ports")
                      .arg(*portOption, hostText));
    if (!port) port = given;
  }
  if (!read.ok()) return std::nullopt;
  target.shown = (target.host.contains(':') ? "[" + target.host + "]" : target.host) + ':' +
                 QString::number(port.value_or(protocol::kDefaultPort));
  return target;
}
