#pragma once

#include <QByteArray>
#include <QList>
#include <QStringList>

#include "cli/command.h"

// The programs webup hands work on to: webup-gui (the window) and webup-net (the commands that
// talk to a device). Each is looked for beside the running program first, so a build folder or an
// unpacked package runs its own; then where the package installs it.

// Full path of webup-gui: beside this program, else on PATH. Empty when there is none.
QByteArray findWindowProgram();
// Full path of webup-net: beside this program, else in ../libexec/webup. Empty when there is none.
QByteArray findNetworkProgram();

// Replaces this process with program, run with args (args[0] becomes its argv[0]). Returns only
// when that fails, with errno set.
void execProgram(const QByteArray &program, const QList<QByteArray> &args);

// CommandIo::talk of webup: for every command that talks to a device, the run that hands the
// command line on to webup-net, whatever the command. That run returns only when it cannot.
CommandRun networkProgramRun(const QString &name);
