#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// A command run in-process with its output captured.
struct CommandResult {
  int code = -1;
  QString out;
  QString err;
  QByteArray bytesOut;  // what went to standard output as bytes (an image written to "-")
};

// args start with the command's name: {"pack", dir, "--start", "100"}; they go through the
// command line's front door, so {"help", "pack"} and {"pak"} work too. `in` is standard input.
CommandResult runCommandInProcess(const QStringList &args, const QByteArray &in = {});

// The same on a thread of its own, while this thread's event loop turns: for a command whose
// devices are emulated in this process and served by that loop.
CommandResult runCommandAside(const QStringList &args, const QByteArray &in = {});
