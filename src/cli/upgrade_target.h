#pragma once

#include <QString>
#include <optional>

#include "cli/command.h"

// One device as the command line names it, its port checked.
struct Target {
  QString host;
  QString portText;
  QString shown;  // host:port, [v6]:port
};

// A --host value (HOST, HOST:PORT, [IPv6]:PORT) with the --port given, if any; nothing after a
// usage error (`code` then holds the exit status).
std::optional<Target> targetFrom(const QString &hostText, std::optional<QString> portOption,
                                 CommandIo &io, int &code);
