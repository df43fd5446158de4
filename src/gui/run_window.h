#pragma once

// Opens the main window and runs its event loop; argv may carry --ip HOST and --port N.
int runWindow(int &argc, char **argv);
