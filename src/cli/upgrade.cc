#include "cli/command.h"

int runUpgrade(const QStringList &, CommandIo &io) {
  io.err << "webup upgrade: not available yet\n";
  return ExitFailed;
}
