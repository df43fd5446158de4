// webup-net: the commands that talk to a device, which webup hands on to it (argv[1] is the
// command). A program of its own so that the other commands never load Qt Network.
#include <cstdio>

#include "app/run_command.h"
#include "cli/command.h"

int main(int argc, char **argv) {
  const Command *command = argc > 1 ? findCommand(QString::fromLocal8Bit(argv[1])) : nullptr;
  if (!command) {
    std::fputs("webup-net: runs the commands of webup that talk to a device; use webup --help\n",
               stderr);
    return ExitUsage;
  }
  return runCommand(*command, argc, argv);
}
