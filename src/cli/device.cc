#include "cli/command.h"

int runDevice(const QStringList &, CommandIo &io) {
  io.err << "webup device: not available yet\n";
  return ExitFailed;
}
