/*
 * Dispatches by the first argument to the matching command in a fixed table, passing all the
 * arguments on. A missing or unknown first argument gives a failure.
 */
#include "cli/commands/net/talking_commands.h"

#include "cli/text/error_line.h"

namespace {
struct TalkingCommand {
  const char *name;
  CommandFunction run;
};
constexpr TalkingCommand kTalking[] = {
    {"upgrade", runUpgrade},
    {"device", runDevice},
    {"serve", runServe},
    {"verify", runVerifyServed},
};
}  // namespace

int runTalkingCommand(const QStringList &args, CommandIo &io) {
  for (const TalkingCommand &command : kTalking)
    if (args.value(0) == QLatin1String(command.name)) return command.run(args, io);
  return failure(io, args.value(0), "this program does not run that command");
}
