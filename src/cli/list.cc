#include "cli/command.h"

int runList(const QStringList &, CommandIo &io) {
  io.err << "webup list: not available yet\n";
  return ExitFailed;
}
