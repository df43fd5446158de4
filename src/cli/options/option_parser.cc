/*
 * Sets up a QCommandLineParser from a command's row, parses the arguments and handles every case
 * that ends the command before its own option reading: a parse error, --help, or an option given
 * an empty value. For a mistyped long option, the parse error gets the nearest long option name as
 * a suggestion. The help replaces Qt's usage line with one that names the command.
 */
#include "cli/options/option_parser.h"

#include "cli/options/nearest_word.h"
#include "cli/text/error_line.h"
#include "core/option_problem.h"

namespace {
// A one-letter name takes one dash and a longer one takes two: "o" gives "-o", "output" gives
// "--output".
QString dashed(const QString &name) { return (name.size() == 1 ? "-" : "--") + name; }

// Every value of every option is checked, so a repeated option with just one empty value is still
// found; the answer is empty when no value is empty.
QString emptyValueOption(const QCommandLineParser &parser) {
  for (const QString &name : parser.optionNames())
    for (const QString &value : parser.values(name))
      if (value.isEmpty()) return dashed(name);
  return {};
}

// The long names of the command's options (and --help), in the order its help lists them.
QStringList longOptions(const Command &row) {
  QStringList names;
  for (const QCommandLineOption &option : row.options)
    for (const QString &name : option.names())
      if (name.size() > 1) names << name;
  return names << "help";
}

// "unknown option '--jsn'; did you mean '--json'?", as a mistyped command is answered.
QString parseProblem(const QCommandLineParser &parser, const QStringList &args,
                     const Command &row) {
  QString problem = optionProblem(parser, args);
  const QStringList unknown = parser.unknownOptionNames();
  // Only the first unknown name gets a suggestion, and a single-letter one gets none.
  if (unknown.isEmpty() || unknown.first().size() < 2) return problem;
  if (const auto near = nearestWord(unknown.first(), longOptions(row)))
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
  for (const CommandArgument &argument : row.arguments)
    parser.addPositionalArgument(argument.name, argument.description);
  parser.addOptions(row.options);
  const QCommandLineOption help({"h", "help"}, "Show this help.");
  parser.addOption(help);
  // "-json" is read as "--json" rather than as the letters j, s, o, n.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  if (!parser.parse(args)) return usageError(io, command, parseProblem(parser, args, row));
  if (parser.isSet(help)) {
    // Qt's own help starts with a usage line naming the binary; ours names the command.
    QString text = parser.helpText();
    // Drops all text up to and including the first newline; with no newline, indexOf gives -1 and
    // mid(0) keeps the whole text.
    text = withoutTrailingNewlines(text.mid(text.indexOf('\n') + 1));
    io.out << "Usage: webup " << command << ' ' << row.synopsis << "\n\n"
           << withoutTrailingNewlines(row.description) << "\n"
           << text << '\n';
    if (!row.examples.isEmpty()) io.out << "\nExamples:\n";
    for (const QString &example : row.examples) io.out << "  " << example << '\n';
    io.out.flush();
    return ExitOk;
  }
  // This runs after help, so "-h" answers even when another option is empty.
  if (const QString option = emptyValueOption(parser); !option.isEmpty())
    return usageError(io, command, option + " needs a value");
  return std::nullopt;
}
