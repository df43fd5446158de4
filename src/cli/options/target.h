#pragma once

#include <QString>
#include <optional>

#include "cli/options/option_reader.h"

// One device as the command line names it, its port checked.
struct Target {
  QString host;
  QString portText;
  int port = 0;    // portText read
  QString shown;   // host:port, [v6]:port
  QString label;   // from a --hosts line; empty when none
  QString webUrl;  // its web server, from a --hosts line; empty when none
};

// A URL template for this device: {host} its host (an IPv6 address in brackets, as a URL wants
// it), {port} its upgrade port.
QString urlFor(const QString &pattern, const Target &target);
// Its web server: the one its --hosts line names, else the template filled for it.
QString webServerFor(const QString &pattern, const Target &target);

// A --host value (HOST, HOST:PORT, [IPv6]:PORT) with the --port given, if any; nothing when it
// is no device (the reader has the reason).
std::optional<Target> targetFrom(OptionReader &read, const QString &hostText,
                                 std::optional<QString> portOption);
