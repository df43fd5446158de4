// webup: a command when one is given, the window otherwise.
#include "cli/program.h"
#include "gui/run_window.h"

int main(int argc, char **argv) {
  if (const std::optional<int> code = runCommandLine(argc, argv)) return *code;
  return runWindow(argc, argv);
}
