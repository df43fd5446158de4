#pragma once

#include <QIODevice>
#include <QStringList>
#include <QTextStream>
#include <span>

// Where a command reads and writes. Tests hand in string streams and buffers; main() hands in
// the standard streams.
struct CommandIo {
  QTextStream &out;
  QTextStream &err;
  bool errIsTerminal = false;   // progress bars only on a terminal
  QIODevice *in = nullptr;      // standard input as bytes: an image read from "-"
  QIODevice *binOut = nullptr;  // standard output as bytes: an image written to "-"
  bool outIsTerminal = false;   // an image is never poured onto a terminal
};

// Exit codes shared by every command: refused or failed is 1, bad usage is 2.
enum ExitCode { ExitOk = 0, ExitFailed = 1, ExitUsage = 2 };

// args[0] is the command's own name ("pack"), the rest its arguments.
using CommandFunction = int (*)(const QStringList &args, CommandIo &io);

struct Command {
  const char *name;
  const char *summary;
  CommandFunction run;
};

int runPack(const QStringList &args, CommandIo &io);
int runList(const QStringList &args, CommandIo &io);
int runExtract(const QStringList &args, CommandIo &io);
int runVerify(const QStringList &args, CommandIo &io);
int runDiff(const QStringList &args, CommandIo &io);
int runUpgrade(const QStringList &args, CommandIo &io);
int runDevice(const QStringList &args, CommandIo &io);
int runServe(const QStringList &args, CommandIo &io);

std::span<const Command> commands();
const Command *findCommand(const QString &name);
// The command a mistyped name most likely meant, or nothing when none is close.
const Command *nearestCommand(const QString &name);
void printProgramUsage(QTextStream &to);
