/*
 * Formats every stderr line of a command as "webup COMMAND: ..." and returns the exit code that
 * fits.
 */
#include "cli/text/error_line.h"

#include "cli/text/shown_text.h"

QString errorLine(const QString &command, const QString &message) {
  // A message can quote a name or a line from outside: it reaches the terminal escaped.
  return "webup " + command + ": " + escapedText(message);
}

QString usageHint(const QString &command) {
  // An empty command gives "Try 'webup --help'.".
  return "Try 'webup " + (command.isEmpty() ? QString() : command + ' ') + "--help'.";
}

int usageError(CommandIo &io, const QString &command, const QString &reason) {
  io.err << errorLine(command, reason) << "\n" << usageHint(command) << "\n";
  // Flushed so that the line is written out before the exit code is returned.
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
