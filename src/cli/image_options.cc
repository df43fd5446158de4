#include "cli/image_options.h"

#include <QFile>

#include "cli/command_line.h"
#include "core/errors.h"
#include "core/hex.h"

QCommandLineOption namesOption() {
  return QCommandLineOption("names",
                            "How stored names are encoded: gbk (default, what devices expect) or "
                            "utf-8 (the file system's bytes unchanged).",
                            "gbk|utf-8", "gbk");
}

QCommandLineOption startOption(const QString &description) {
  return QCommandLineOption("start", description, "HEX");
}

std::optional<NameEncoding> namesFrom(const QCommandLineParser &parser, CommandIo &io,
                                      const QString &command, int &exitCode) {
  const QString value = parser.value("names").toLower();
  if (value == "gbk") return NameEncoding::Gbk;
  if (value == "utf-8" || value == "utf8") return NameEncoding::Utf8;
  exitCode = usageError(io, command, "--names takes gbk or utf-8, not '" + value + "'");
  return std::nullopt;
}

std::optional<quint32> hexFrom(const QString &text, CommandIo &io, const QString &command,
                               int &exitCode) {
  try {
    return HexStrToInt(text);
  } catch (const WebupError &error) {
    exitCode = usageError(io, command, error.message());
    return std::nullopt;
  }
}

void addImageReadingOptions(QCommandLineParser &parser) {
  parser.addOption(
      startOption("Device address the image was laid out for, hexadecimal "
                  "(default: worked out from the image)."));
  parser.addOption(namesOption());
}

std::optional<ImageReading> imageReadingFrom(const QCommandLineParser &parser, CommandIo &io,
                                             const QString &command, int &exitCode) {
  ImageReading reading;
  if (parser.isSet("start") &&
      !(reading.start = hexFrom(parser.value("start"), io, command, exitCode)))
    return std::nullopt;
  const std::optional<NameEncoding> names = namesFrom(parser, io, command, exitCode);
  if (!names) return std::nullopt;
  reading.names = *names;
  return reading;
}

QByteArray readImageFile(const QString &path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throw WebupError(QStringLiteral("Cannot open file \"%1\". %2").arg(path, file.errorString()));
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) throw WebupError("Stream read error");
  return bytes;
}

int failure(CommandIo &io, const QString &command, const QString &message) {
  io.err << "webup " << command << ": " << message << "\n";
  io.err.flush();
  return ExitFailed;
}
