#pragma once

#include <QString>
#include <QStringList>

// A command run in-process with its output captured.
struct CommandResult {
  int code = -1;
  QString out;
  QString err;
};

// args start with the command's name: {"pack", dir, "--start", "100"}.
CommandResult runCommandInProcess(const QStringList &args);
