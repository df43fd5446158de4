// webup: a command when one is given; otherwise the window, which webup-gui opens.
#include <QFile>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/display.h"
#include "app/helper_program.h"
#include "cli/command.h"
#include "cli/front_door.h"

namespace {
// The window links Qt Widgets and the X libraries; it is a program of its own so that no command
// loads them. Its options (--ip, --port, --help) go to it as they are, under webup's name, so that
// its help and messages name the command the user typed.
int openWindow(int argc, char **argv) {
  const QByteArray program = findWindowProgram();
  if (program.isEmpty()) {
    // A server with only the command line: the display is the likelier thing to say.
    const QString noDisplay = missingDisplayMessage();
    std::fputs(noDisplay.isEmpty()
                   ? "webup: the window is not installed (webup-gui was found neither beside "
                     "webup nor on PATH); install the webup-gui package, or use the command "
                     "line: webup --help\n"
                   : noDisplay.toLocal8Bit().constData(),
               stderr);
    return ExitFailed;
  }
  QList<QByteArray> args{"webup"};
  for (int i = 1; i < argc; ++i) args << argv[i];
  execProgram(program, args);
  std::fprintf(stderr, "webup: cannot run %s: %s\n", program.constData(), std::strerror(errno));
  return ExitFailed;
}
}  // namespace

int main(int argc, char **argv) {
  if (const std::optional<int> code = runCommandLine(argc, argv, networkProgramRun)) return *code;
  return openWindow(argc, argv);
}
