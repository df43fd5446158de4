// webup: a command when one is given; otherwise the window, which webup-gui opens.
#include <QFile>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/display.h"
#include "app/helper_program.h"
#include "app/run_command.h"
#include "cli/command.h"
#include "core/version.h"

namespace {
// The window links Qt Widgets and the X libraries; it is a program of its own so that no command
// loads them. Its options (--ip, --port, --help) go to it as they are.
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
  QList<QByteArray> args{"webup-gui"};
  for (int i = 1; i < argc; ++i) args << argv[i];
  execProgram(program, args);
  std::fprintf(stderr, "webup: cannot run %s: %s\n", program.constData(), std::strerror(errno));
  return ExitFailed;
}
}  // namespace

int main(int argc, char **argv) {
  if (argc > 1) {
    const QString first = QString::fromLocal8Bit(argv[1]);
    if (const Command *command = findCommand(first)) return runCommand(*command, argc, argv);
    if (first == "-h" || first == "--help" || first == "help") {
      QTextStream out(stdout);
      printProgramUsage(out);
      return ExitOk;
    }
    if (first == "-V" || first == "--version") {
      std::printf("webup %s\n", GetAppVersion().toLatin1().constData());
      return ExitOk;
    }
    if (!first.startsWith('-')) {
      QTextStream err(stderr);
      err << "webup: '" << first << "' is not a command.\n\n";
      printProgramUsage(err);
      return ExitUsage;
    }
  }
  return openWindow(argc, argv);
}
