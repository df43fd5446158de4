#pragma once

#include "gui/window_options.h"

// Opens the main window with the options already read from argv and runs its event loop.
int runWindow(int &argc, char **argv, const WindowOptions &options);
