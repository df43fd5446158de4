#pragma once

#include <QIODevice>
#include <QStringList>
#include <QTextStream>
#include <span>

struct CommandIo;

// args[0] is the command's own name ("pack"), the rest its arguments.
using CommandFunction = int (*)(const QStringList &args, CommandIo &io);

// Where a command reads and writes. Tests hand in string streams and buffers; main() hands in
// the standard streams.
struct CommandIo {
  QTextStream &out;
  QTextStream &err;
  bool errIsTerminal = false;   // progress bars only on a terminal
  QIODevice *in = nullptr;      // standard input as bytes: an image read from "-"
  QIODevice *binOut = nullptr;  // standard output as bytes: an image written to "-"
  bool outIsTerminal = false;   // an image is never poured onto a terminal
  // Runs a command that talks to a device (see commands/net/). webup, which links no Qt
  // Network, hands the arguments on to webup-net; webup-net and the tests run it here.
  CommandFunction talk = nullptr;
  // The terminal's size on stderr when a test sets it; 0: asked of the terminal itself.
  int errRows = 0, errColumns = 0;
};

// Exit codes shared by every command: refused or failed is 1, bad usage is 2.
enum ExitCode { ExitOk = 0, ExitFailed = 1, ExitUsage = 2 };

// What a command links beyond Qt Core. The talking ones live in commands/net/, a library of
// their own that only webup-net and the tests link.
enum class Needs { QtCore, QtNetwork };

// One row of the command table. A command that needs Qt Network has no `run` here: it runs
// through CommandIo::talk, by name.
struct Command {
  const char *name;
  const char *summary;
  Needs needs;
  CommandFunction run;
};

// The commands of Qt Core alone, one file each in commands/.
int runPack(const QStringList &args, CommandIo &io);
int runList(const QStringList &args, CommandIo &io);
int runExtract(const QStringList &args, CommandIo &io);
int runVerify(const QStringList &args, CommandIo &io);
int runDiff(const QStringList &args, CommandIo &io);

std::span<const Command> commands();
const Command *findCommand(const QString &name);
// The command a mistyped name most likely meant, or nothing when none is close.
const Command *nearestCommand(const QString &name);
void printProgramUsage(QTextStream &to);
