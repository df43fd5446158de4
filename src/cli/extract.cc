#include "cli/command.h"

int runExtract(const QStringList &, CommandIo &io) {
  io.err << "webup extract: not available yet\n";
  return ExitFailed;
}
