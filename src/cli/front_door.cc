#include "cli/front_door.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <new>
#include <system_error>

#include "cli/options/option_parser.h"
#include "cli/options/option_reader.h"
#include "cli/text/error_line.h"
#include "core/errors.h"
#include "core/mapped_file.h"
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

// The frame of every command: its options parsed and --help answered from its row, the run
// that this program has for it (a talking one is io.talk's), and an error that the run did not
// word itself said here, as the command's own failure. Running out of memory or of threads is
// an input too large for this machine or a system at its limits: said, never an abort.
int runCommand(const Command &command, const QStringList &args, CommandIo &io) {
  QCommandLineParser parser;
  if (const std::optional<int> done = parseCommandLine(parser, args, io, command)) return *done;
  const bool talks = command.talks && command.talks(parser);
  const CommandRun run = !talks ? command.run : io.talk ? io.talk(command.name) : nullptr;
  if (!run) return failure(io, command.name, "this program does not run that command");
  OptionReader read(parser, io, command.name, args);
  try {
    const int code = run(read);
    // A file read in place that became shorter meanwhile read as zeros past its new end: what
    // the command said of it cannot be trusted, and it says so.
    if (const std::optional<QByteArray> changed = mappedFileChanged())
      return failure(io, command.name,
                     shownPath(QFile::decodeName(*changed)) +
                         " changed while it was read (it became shorter): what was said of it "
                         "cannot be trusted; run again once nothing writes to it");
    return code;
  } catch (const WebupError &error) {
    failure(io, command.name, error.message());
  } catch (const std::bad_alloc &) {
    failure(io, command.name,
            "out of memory: the input needs more than this machine gives the command (see "
            "ulimit -v)");
  } catch (const std::system_error &error) {
    failure(io, command.name,
            QStringLiteral("the system refused: %1").arg(QString::fromLocal8Bit(error.what())));
  }
  return command.failedCode;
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

std::optional<int> runCommandLine(int argc, char **argv, CommandRun (*talk)(const QString &)) {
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
