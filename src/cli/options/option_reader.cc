/*
 * Each check and typed read ends in refuse or fail. Those two store an exit code and print only
 * while no code is stored, so the first problem found is the only one said.
 */
#include "cli/options/option_reader.h"

#include "cli/options/hex_value.h"
#include "cli/text/error_line.h"

OptionReader::OptionReader(const QCommandLineParser &parser, CommandIo &io, QString command,
                           QStringList arguments)
    : parser_(parser), io_(io), command_(std::move(command)), arguments_(std::move(arguments)) {}

void OptionReader::refuse(const QString &reason) {
  if (ok()) code_ = usageError(io_, command_, reason);
}

void OptionReader::fail(const QString &reason) {
  if (ok()) code_ = failure(io_, command_, reason);
}

void OptionReader::require(const QString &name) {
  if (!parser_.isSet(name)) refuse("--" + name + " is missing");
}

void OptionReader::goesWith(const QString &name, const QString &other) {
  if (parser_.isSet(name) && !parser_.isSet(other)) refuse("--" + name + " goes with --" + other);
}

std::optional<quint32> OptionReader::hex(const QString &name) {
  if (!ok() || !parser_.isSet(name)) return std::nullopt;
  const QString text = parser_.value(name);
  const Parsed<quint32> read = readHexValue(text);
  if (!read) refuse("--" + name + ": " + read.reason());
  return read.value();
}

qint64 OptionReader::number(const QString &name, qint64 low, qint64 high, const QString &what) {
  // After an earlier problem, the option is not read at all; the caller's final ok() check still
  // ends the command.
  if (!ok()) return low;
  const QString text = parser_.value(name);
  bool parsed = false;
  // toLongLong reads decimal only, so "0x10" does not parse and is refused with the range in the
  // message.
  const qint64 value = text.toLongLong(&parsed);
  if (parsed && value >= low && value <= high) return value;
  // One pass: a "%1" in what was typed stays as it is.
  refuse(QStringLiteral("--%1: '%2' is not %3 from %4 to %5")
             .arg(name, text, what, QString::number(low), QString::number(high)));
  return low;
}

NameEncoding OptionReader::names() {
  const QString value = parser_.value("names").toLower();
  if (value == "utf-8" || value == "utf8") return NameEncoding::Utf8;
  // Any value other than utf-8, utf8 or gbk (in any letter case) is refused but still answers Gbk,
  // so callers must check ok().
  if (ok() && value != "gbk") refuse("--names takes gbk or utf-8, not '" + value + "'");
  return NameEncoding::Gbk;
}
