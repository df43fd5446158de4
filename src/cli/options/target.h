#pragma once

#include <QString>
#include <optional>

#include "cli/options/option_reader.h"

// One device as the command line names it, its port checked.
struct Target {
  QString host;
  QString portText;
  QString shown;  // host:port, [v6]:port
};

// A --host value (HOST, HOST:PORT, [IPv6]:PORT) with the --port given, if any; nothing when it
// is no device (the reader has the reason).
std::optional<Target> targetFrom(OptionReader &read, const QString &hostText,
                                 std::optional<QString> portOption);
