#pragma once

// What the row of `webup device` (commands/device.cc) and its run (commands/net/) share.

#include "cli/command.h"

// The most devices one emulator runs: the range of --count.
constexpr int kMaxDevices = 1000;
