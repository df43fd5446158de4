#include "cli/options/option_parser.h"

#include <QRegularExpression>

#include "cli/options/nearest_word.h"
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

// The long options the command takes, read from its help: the parser lists only those it found.
// Each option's line begins with two spaces and a dash; its names come before the description.
QStringList longOptions(const QCommandLineParser &parser) {
  static const QRegularExpression optionLine("^  (-\\S.*?)(?:\\s{2,}|$)",
                                             QRegularExpression::MultilineOption);
  static const QRegularExpression longName("--([A-Za-z0-9][A-Za-z0-9-]*)");
  QStringList names;
  for (auto line = optionLine.globalMatch(parser.helpText()); line.hasNext();)
    for (auto name = longName.globalMatch(line.next().captured(1)); name.hasNext();)
      names << name.next().captured(1);
  return names;
}

// "unknown option '--jsn'; did you mean '--json'?", as a mistyped command is answered.
QString parseProblem(const QCommandLineParser &parser, const QStringList &args) {
  QString problem = optionProblem(parser, args);
  const QStringList unknown = parser.unknownOptionNames();
  if (unknown.isEmpty() || unknown.first().size() < 2) return problem;
  if (const auto near = nearestWord(unknown.first(), longOptions(parser)))
    problem += "; did you mean '--" + *near + "'?";
  return problem;
}

QString withoutTrailingNewlines(QString text) {
  while (text.endsWith('\n')) text.chop(1);
  return text;
}
}  // namespace

std::optional<int> parseCommandLine(QCommandLineParser &parser, const QStringList &args,
                                    CommandIo &io, const Command &row) {
  const QString command = row.name;
  const QCommandLineOption help({"h", "help"}, "Show this help.");
  parser.addOption(help);
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  if (!parser.parse(args)) return usageError(io, command, parseProblem(parser, args));
  if (parser.isSet(help)) {
    // Qt's own help starts with a usage line naming the binary; ours names the command.
    QString text = parser.helpText();
    text = withoutTrailingNewlines(text.mid(text.indexOf('\n') + 1));
    io.out << "Usage: webup " << command << ' ' << row.synopsis << "\n\n"
           << withoutTrailingNewlines(row.description) << "\n"
           << text << '\n';
    if (!row.examples.isEmpty()) io.out << "\nExamples:\n";
    for (const QString &example : row.examples) io.out << "  " << example << '\n';
    io.out.flush();
    return ExitOk;
  }
  if (const QString option = emptyValueOption(parser); !option.isEmpty())
    return usageError(io, command, option + " needs a value");
  return std::nullopt;
}
