// webup: the window when no command is given, a command otherwise.
#include "cli/command.h"
#include "gui/run_window.h"

#include <QCoreApplication>

#include <cstdio>
#include <unistd.h>

namespace {
int runCommand(const Command &command, int argc, char **argv) {
  QCoreApplication app(argc, argv);
  QTextStream out(stdout);
  QTextStream err(stderr);
  CommandIo io{out, err, isatty(STDERR_FILENO) == 1};
  QStringList args = app.arguments().mid(1);
  const int code = command.run(args, io);
  out.flush();
  err.flush();
  return code;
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
    if (!first.startsWith('-')) {
      QTextStream err(stderr);
      err << "webup: '" << first << "' is not a command.\n\n";
      printProgramUsage(err);
      return ExitUsage;
    }
  }
  return runWindow(argc, argv);
}
