#pragma once

// The runs of the commands that talk to a device, one file each in this folder, by name: what
// CommandIo::talk is in every program that links this folder (webup-net, the tests). Their rows
// (options, help) are in commands/ with the others, so that webup answers their --help and hands
// them on. Everything here links Qt Network (through the net layer); the folder itself is what
// decides it, in CMakeLists.txt.

#include "cli/command.h"

CommandRun networkRun(const QString &name);

int runUpgrade(OptionReader &read);
int runDevice(OptionReader &read);
int runServe(OptionReader &read);
int runVerifyServed(OptionReader &read);  // verify, against a web server
