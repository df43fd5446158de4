#pragma once

// The commands that talk to a device, one file each in this folder. Everything here links Qt
// Network (through the net layer); the folder itself is what decides it, in CMakeLists.txt.

#include "cli/command.h"

int runUpgrade(const QStringList &args, CommandIo &io);
int runDevice(const QStringList &args, CommandIo &io);
int runServe(const QStringList &args, CommandIo &io);
// verify against a web server: what runVerify hands on for a URL.
int runVerifyServed(const QStringList &args, CommandIo &io);

// Runs the talking command that args[0] names: what CommandIo::talk is in every program that
// links this folder (webup-net, the tests).
int runTalkingCommand(const QStringList &args, CommandIo &io);
