#include "cli/options/option_parser.h"

#include "cli/text/error_line.h"
#include "core/option_problem.h"

namespace {
QString dashed(const QString &name) { return (name.size() == 1 ? "-" : "--") + name; }

QString emptyValueOption(const QCommandLineParser &parser) {
  for (const QString &name : parser.optionNames())
    for (const QString &value : parser.values(name))
      if (value.isEmpty()) return dashed(name);
  return {};
}

QString withoutTrailingNewlines(QString text) {
  while (text.endsWith('\n')) text.chop(1);
  return text;
}
}  // namespace

std::optional<int> parseCommandLine(QCommandLineParser &parser, const QStringList &args,
                                    CommandIo &io, const QString &synopsis,
                                    const QString &description, const QStringList &examples) {
  const QString command = args.value(0);
  const QCommandLineOption help({"h", "help"}, "Show this help.");
  parser.addOption(help);
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  if (!parser.parse(args)) return usageError(io, command, optionProblem(parser, args));
  if (parser.isSet(help)) {
    // Qt's own help starts with a usage line naming the binary; ours names the command.
    QString text = parser.helpText();
    text = withoutTrailingNewlines(text.mid(text.indexOf('\n') + 1));
    io.out << "Usage: webup " << command << ' ' << synopsis << "\n\n"
           << withoutTrailingNewlines(description) << "\n"
           << text << '\n';
    if (!examples.isEmpty()) io.out << "\nExamples:\n";
    for (const QString &example : examples) io.out << "  " << example << '\n';
    io.out.flush();
    return ExitOk;
  }
  if (const QString option = emptyValueOption(parser); !option.isEmpty())
    return usageError(io, command, option + " needs a value");
  return std::nullopt;
}
