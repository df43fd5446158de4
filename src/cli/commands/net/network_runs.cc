/*
 * Maps a command name to its run function through a fixed table. A name that is not in the table
 * gives nullptr.
 */
#include "cli/commands/net/network_runs.h"

namespace {
struct NetworkRun {
  const char *name;
  CommandRun run;
};
constexpr NetworkRun kRuns[] = {
    {"upgrade", runUpgrade},
    {"device", runDevice},
    {"serve", runServe},
    {"verify", runVerifyServed},
};
}  // namespace

CommandRun networkRun(const QString &name) {
  for (const NetworkRun &entry : kRuns)
    if (name == QLatin1String(entry.name)) return entry.run;
  return nullptr;
}
