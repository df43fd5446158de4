#include "gui/run_window.h"

#include <cstdio>

int runWindow(int &, char **) {
  std::fputs("webup: the window is not available yet\n", stderr);
  return 1;
}
