// The commands that talk to a device, as the command line sees them: each hands its arguments on
// to webup-net, which links Qt Network, so that every other command starts without it.
#include <QFile>
#include <cerrno>
#include <cstring>

#include "app/helper_program.h"
#include "cli/command.h"

namespace {
int runInNetworkProgram(const QStringList &args, CommandIo &io) {
  const QByteArray program = findNetworkProgram();
  if (program.isEmpty()) {
    io.err << "webup " << args.value(0)
           << ": webup-net, which runs the commands that talk to a device, was not found beside "
              "webup or in ../libexec/webup; reinstall the webup package.\n";
    return ExitFailed;
  }
  QList<QByteArray> argv{"webup"};
  for (const QString &arg : args) argv << QFile::encodeName(arg);
  io.out.flush();
  io.err.flush();
  execProgram(program, argv);
  io.err << "webup " << args.value(0) << ": cannot run " << QFile::decodeName(program) << ": "
         << QString::fromLocal8Bit(std::strerror(errno)) << '\n';
  return ExitFailed;
}
}  // namespace

int runUpgrade(const QStringList &args, CommandIo &io) { return runInNetworkProgram(args, io); }
int runDevice(const QStringList &args, CommandIo &io) { return runInNetworkProgram(args, io); }
int runServe(const QStringList &args, CommandIo &io) { return runInNetworkProgram(args, io); }
