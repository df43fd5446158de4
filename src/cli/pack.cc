#include "cli/command.h"

int runPack(const QStringList &, CommandIo &io) {
  io.err << "webup pack: not available yet\n";
  return ExitFailed;
}
