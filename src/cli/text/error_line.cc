#include "cli/text/error_line.h"

QString errorLine(const QString &command, const QString &message) {
  return "webup " + command + ": " + message;
}

QString usageHint(const QString &command) {
  return "Try 'webup " + (command.isEmpty() ? QString() : command + ' ') + "--help'.";
}

int usageError(CommandIo &io, const QString &command, const QString &reason) {
  io.err << errorLine(command, reason) << "\n" << usageHint(command) << "\n";
  io.err.flush();
  return ExitUsage;
}

int failure(CommandIo &io, const QString &command, const QString &message) {
  io.err << errorLine(command, message) << "\n";
  io.err.flush();
  return ExitFailed;
}

void note(CommandIo &io, const QString &command, const QString &message) {
  io.err << errorLine(command, "note: " + message) << '\n';
  io.err.flush();
}
