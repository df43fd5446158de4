#include "support/run_command.h"

#include "cli/command.h"

CommandResult runCommandInProcess(const QStringList &args) {
  CommandResult result;
  const Command *command = findCommand(args.value(0));
  if (!command) return result;
  QTextStream out(&result.out);
  QTextStream err(&result.err);
  CommandIo io{out, err, false};
  result.code = command->run(args, io);
  out.flush();
  err.flush();
  return result;
}
