#pragma once

#include "cli/command.h"

// Runs one command of the table with stdout and stderr, as a program's main() does.
int runCommand(const Command &command, int argc, char **argv);
