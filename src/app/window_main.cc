// webup-gui: the window; webup runs it when no command is given.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/display.h"
#include "gui/run_window.h"
#include "gui/window_options.h"

int main(int argc, char **argv) {
  // Options are read before anything needs a display, so --help, --version and bad usage are
  // answered anywhere.
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  const WindowStart start = parseWindowOptions(arguments);
  if (start.exitCode) {
    std::fputs(start.message.toLocal8Bit().constData(), *start.exitCode == 0 ? stdout : stderr);
    return *start.exitCode;
  }
  // Without one, Qt would abort (and dump core) on its way to a display.
  if (const QString why = missingDisplayMessage(); !why.isEmpty()) {
    std::fputs(why.toLocal8Bit().constData(), stderr);
    return 1;
  }
  // Qt takes the window's class and application name from argv[0]: the window is webup-gui
  // whoever started it, so desktops match it to its entry.
  char name[] = "webup-gui";
  std::vector<char *> args{name};
  args.insert(args.end(), argv + std::min(argc, 1), argv + argc);
  int count = int(args.size());
  args.push_back(nullptr);
  return runWindow(count, args.data(), start.options);
}
