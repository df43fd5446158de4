#include "cli/front_door.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QFile>

#include "cli/text/error_line.h"
#include "core/path_text.h"
#include "core/version.h"

namespace {
bool isHelp(const QString &word) { return word == "-h" || word == "--help" || word == "help"; }
bool isVersion(const QString &word) { return word == "-V" || word == "--version"; }

// Words the command line answers; anything else that starts with "-" belongs to the window.
bool isCommandLine(const QStringList &args) {
  if (args.isEmpty()) return false;
  const QString &first = args.first();
  return !first.startsWith('-') || isHelp(first) || isVersion(first);
}

int notACommand(CommandIo &io, const QString &name) {
  io.err << "webup: '" << name << "' is not a command";
  if (const Command *near = nearestCommand(name))
    io.err << "; did you mean '" << near->name << "'?";
  io.err << '\n' << usageHint({}) << '\n';
  io.err.flush();
  return ExitUsage;
}

// A command of commands/net/ runs wherever this program can run the talking ones.
int runCommand(const Command &command, const QStringList &args, CommandIo &io) {
  if (command.run) return command.run(args, io);
  return io.talk(args, io);
}

int help(const QStringList &args, CommandIo &io) {
  if (args.size() < 2) {
    printProgramUsage(io.out);
    io.out.flush();
    return ExitOk;
  }
  if (args.size() > 2) return usageError(io, "help", "give one command, such as 'webup help pack'");
  const Command *command = findCommand(args[1]);
  if (!command) return notACommand(io, args[1]);
  return runCommand(*command, {args[1], "--help"}, io);
}
}  // namespace

std::optional<int> dispatchCommandLine(const QStringList &args, CommandIo &io) {
  if (!isCommandLine(args)) return std::nullopt;
  const QString &first = args.first();
  if (isHelp(first)) return help(args, io);
  if (isVersion(first)) {
    io.out << "webup " << GetAppVersion() << '\n';
    io.out.flush();
    return ExitOk;
  }
  const Command *command = findCommand(first);
  if (!command) return notACommand(io, first);
  return runCommand(*command, args, io);
}

std::optional<int> runCommandLine(int argc, char **argv, CommandFunction talk) {
  QStringList args;
  for (int i = 1; i < argc; ++i) args << argumentText(argv[i]);  // every byte kept
  if (!isCommandLine(args)) return std::nullopt;

  QCoreApplication app(argc, argv);
  QTextStream out(stdout);
  QTextStream err(stderr);
  QFile in, binOut;
  in.open(STDIN_FILENO, QIODevice::ReadOnly);
  binOut.open(STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered);
  CommandIo io{out, err, isatty(STDERR_FILENO) == 1, &in, &binOut, isatty(STDOUT_FILENO) == 1,
               talk};
  const std::optional<int> code = dispatchCommandLine(args, io);
  out.flush();
  err.flush();
  return code;
}
