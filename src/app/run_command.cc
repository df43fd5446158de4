/*
 * Runs one command with the standard streams inside a QCoreApplication, then flushes both streams
 * before returning its exit code.
 */
#include "app/run_command.h"

#include <unistd.h>

#include <QCoreApplication>
#include <cstdio>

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
