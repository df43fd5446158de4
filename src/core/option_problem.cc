/*
 * Turns QCommandLineParser failures into short messages: an unknown option is quoted as typed,
 * Qt's missing-value and unexpected-value texts are reworded, and any other error text is passed
 * through.
 */
#include "core/option_problem.h"

#include <QRegularExpression>

namespace {
// An unknown option as it was typed ("-x", "--bogus"), without any "=value".
QString asTyped(const QStringList &args, const QString &name) {
  // Skips args[0] and stops at "--"; leading dashes are stripped only for the comparison, so
  // "--bogus=1" yields "--bogus". With no match, one dash is assumed for a one-letter name.
  for (const QString &arg : args.mid(1)) {
    if (arg == "--") break;
    if (!arg.startsWith('-')) continue;
    const QString typed = arg.section('=', 0, 0);
    QString bare = typed;
    while (bare.startsWith('-')) bare.remove(0, 1);
    if (bare == name) return typed;
  }
  return (name.size() == 1 ? "-" : "--") + name;
}
}  // namespace

QString optionProblem(const QCommandLineParser &parser, const QStringList &args) {
  const QStringList unknown = parser.unknownOptionNames();
  if (!unknown.isEmpty()) return "unknown option '" + asTyped(args, unknown.first()) + "'";
  // Qt's own texts for the other two, reworded.
  const QString text = parser.errorText();
  static const QRegularExpression missing("^Missing value after '(.*)'\\.$");
  static const QRegularExpression unexpected("^Unexpected value after '(.*)'\\.$");
  if (const auto m = missing.match(text); m.hasMatch()) return m.captured(1) + " needs a value";
  if (const auto m = unexpected.match(text); m.hasMatch())
    return m.captured(1).section('=', 0, 0) + " takes no value";
  return text;
}
