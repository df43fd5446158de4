/*
 * Parses a command's arguments with Qt's parser after adding -h/--help, and reports bad usage.
 * parseCommandLine returns 2 on a parse error and 0 once help is printed, so the caller stops. It
 * returns nothing when the command should go on to its work.
 */
#include "cli/command_line.h"

std::optional<int> parseCommandLine(QCommandLineParser &parser, const QStringList &args,
                                    CommandIo &io, const QString &synopsis,
                                    const QString &description) {
  const QString command = args.value(0);
  const QCommandLineOption help({"h", "help"}, "Show this help.");
  parser.addOption(help);
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  if (!parser.parse(args)) return usageError(io, command, parser.errorText());
  if (parser.isSet(help)) {
    // Qt's own help starts with a usage line naming the binary; ours names the command.
    QString text = parser.helpText();
    // Drops Qt's first line; with no newline, indexOf gives -1 and the whole text is kept.
    text = text.mid(text.indexOf('\n') + 1);
    io.out << "Usage: webup " << command << ' ' << synopsis << "\n\n"
           << description << "\n" << text;
    io.out.flush();
    return ExitOk;
  }
  return std::nullopt;
}

int usageError(CommandIo &io, const QString &command, const QString &reason) {
  io.err << "webup " << command << ": " << reason << "\n"
         << "Run 'webup " << command << " --help' for usage.\n";
  io.err.flush();
  return ExitUsage;
}
