#pragma once

// The command line's front door: `webup COMMAND ...`, `webup help [COMMAND]`, `webup --help`,
// `webup -V` / `--version`, and an unknown command with the nearest one suggested. Qt Core only,
// so that a program without the window can start from it too.

#include <QStringList>
#include <optional>

#include "cli/command.h"

// Nothing when the arguments are not the command line's (none at all, or options of the window
// such as --ip): then the caller opens the window. Otherwise the exit code of what ran. `talk`
// gives the runs of the commands that talk to a device (see CommandIo::talk).
std::optional<int> runCommandLine(int argc, char **argv, CommandRun (*talk)(const QString &));

// The same on arguments without the program's name, with the streams (and io.talk) given; a
// command's own QCoreApplication must already exist when it needs an event loop.
std::optional<int> dispatchCommandLine(const QStringList &args, CommandIo &io);
