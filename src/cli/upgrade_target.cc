/*
 * Turns one --host text and an optional --port into a Target: the host, the port text and the
 * HOST:PORT form shown in messages. Each failure writes a usage error, stores its exit code in
 * `code` and returns no target.
 */
#include "cli/upgrade_target.h"

#include "cli/command_line.h"
#include "cli/host_port.h"
#include "cli/status_text.h"
#include "core/errors.h"
#include "core/port_text.h"

namespace {
const QString kCommand = "upgrade";
}

std::optional<Target> targetFrom(const QString &hostText, std::optional<QString> portOption,
                                 CommandIo &io, int &code) {
  QString why;
  const std::optional<HostPort> address = splitHostPort(hostText, why);
  if (!address) {
    code = usageError(io, kCommand, "--host: " + why);
    return std::nullopt;
  }
  // A port in the host text comes first, then --port, then 1501.
  Target target{address->host, address->port.value_or(portOption.value_or("1501")), {}};
  try {
    const int port = readPortText(target.portText);
    // When both are given they must name the same number; they are compared after reading, not as
    // text.
    if (address->port && portOption && readPortText(*portOption) != port) {
      code = usageError(io, kCommand,
                        QStringLiteral("--port %1 and --host %2 name different ports")
                            .arg(*portOption, hostText));
      return std::nullopt;
    }
    if (!isValidPort(port)) {
      code = usageError(io, kCommand, "--port: " + statusText("lang_PortRange"));
      return std::nullopt;
    }
    // Shown with the port as a decimal number and IPv6 hosts in brackets, such as [::1]:1501.
    target.shown = (target.host.contains(':') ? "[" + target.host + "]" : target.host) + ':' +
                   QString::number(port);
  } catch (const WebupError &error) {
    code = usageError(io, kCommand, "--port: " + error.message());
    return std::nullopt;
  }
  return target;
}
