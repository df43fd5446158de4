#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QIODevice>
#include <QList>
#include <QStringList>
#include <QTextStream>
#include <span>

class OptionReader;

// A command's work, once the front door has parsed its arguments and answered --help. It reads
// its options through `read` (read.io() for the streams), returns its exit code, and throws
// WebupError for a failure it has no better words for: the front door says it.
using CommandRun = int (*)(OptionReader &read);

// Where a command reads and writes. Tests hand in string streams and buffers; main() hands in
// the standard streams.
struct CommandIo {
  QTextStream &out;
  QTextStream &err;
  bool errIsTerminal = false;   // progress bars only on a terminal
  QIODevice *in = nullptr;      // standard input as bytes: an image read from "-"
  QIODevice *binOut = nullptr;  // standard output as bytes: an image written to "-"
  bool outIsTerminal = false;   // an image is never poured onto a terminal
  // The run of a command that talks to a device (see commands/net/), by its name. webup-net and
  // the tests find it in commands/net/network_runs.cc; webup, which links no Qt Network, answers
  // every name with the hand-over to webup-net.
  CommandRun (*talk)(const QString &name) = nullptr;
  // The terminal's size on stderr when a test sets it; 0: asked of the terminal itself.
  int errRows = 0, errColumns = 0;
};

// Exit codes shared by every command: refused or failed is 1, bad usage is 2.
enum ExitCode { ExitOk = 0, ExitFailed = 1, ExitUsage = 2 };

// A positional argument of a command, as its help lists it under "Arguments:".
struct CommandArgument {
  QString name;
  QString description;
};
using CommandArguments = QList<CommandArgument>;
// A command's options, in the order its help lists them. The parser, the help (and so the man
// page and the completion written from it) and the "did you mean" of a mistyped option all read
// them from here.
using CommandOptions = QList<QCommandLineOption>;

// One command: everything the front door needs to run it. Each command's file in commands/
// defines its row; command_table.cc lists them.
struct Command {
  const char *name;
  const char *summary;  // its line in `webup --help`
  // Whether this run needs Qt Network, from its parsed arguments (verify does for a URL);
  // nullptr: never. A talking run is CommandIo::talk's, by name, and `run` is not used.
  bool (*talks)(const QCommandLineParser &parsed);
  // The help: "Usage: webup NAME SYNOPSIS", the description, the options, the examples. The
  // synopsis is written here only; docs/commands/NAME.md quotes it, and a test holds it to this.
  const char *synopsis;
  QString description;
  QStringList examples;
  CommandArguments arguments;
  CommandOptions options;
  CommandRun run;  // nullptr for a command that always talks
  // What a failure exits with: 1, or 2 where 1 means something else (diff, as diff(1)).
  int failedCode = ExitFailed;
};

// For Command::talks: the commands of commands/net/, whatever their arguments.
bool alwaysTalks(const QCommandLineParser &parsed);

std::span<const Command *const> commands();
const Command *findCommand(const QString &name);
// The command a mistyped name most likely meant, or nothing when none is close.
const Command *nearestCommand(const QString &name);
void printProgramUsage(QTextStream &to);
