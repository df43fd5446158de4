#pragma once

#include <QStringList>
#include <QTextStream>
#include <span>

// Where a command writes. Tests hand in string streams; main() hands in stdout and stderr.
struct CommandIo {
  QTextStream &out;
  QTextStream &err;
  bool errIsTerminal = false;  // progress bars only on a terminal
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
int runUpgrade(const QStringList &args, CommandIo &io);
int runDevice(const QStringList &args, CommandIo &io);
int runServe(const QStringList &args, CommandIo &io);

std::span<const Command> commands();
const Command *findCommand(const QString &name);
void printProgramUsage(QTextStream &to);
