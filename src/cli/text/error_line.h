#pragma once

// Every complaint of a command goes through here, so that each reads "webup COMMAND: reason".

#include <QString>

#include "cli/command.h"

// "webup COMMAND: message", the start of every line a command writes to stderr about itself.
QString errorLine(const QString &command, const QString &message);

// Bad usage: the reason and a hint, then ExitUsage.
//   webup COMMAND: reason
//   Try 'webup COMMAND --help'.
int usageError(CommandIo &io, const QString &command, const QString &reason);

// The closing line of every usage error.
QString usageHint(const QString &command);

// A refusal or a failure: "webup COMMAND: message" on stderr, then ExitFailed.
int failure(CommandIo &io, const QString &command, const QString &message);

// A line about the work that is no failure ("webup COMMAND: note: ..."), on stderr.
void note(CommandIo &io, const QString &command, const QString &message);
