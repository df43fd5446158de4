// webup-net: the commands that talk to a device, which webup hands on to it with its arguments.
// A program of its own so that the other commands never load Qt Network.
#include <cstdio>

#include "cli/commands/net/network_runs.h"
#include "cli/front_door.h"

int main(int argc, char **argv) {
  if (const std::optional<int> code = runCommandLine(argc, argv, networkRun)) return *code;
  std::fputs("webup-net: runs the commands of webup that talk to a device; use webup --help\n",
             stderr);
  return ExitUsage;
}
