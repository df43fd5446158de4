// webup list IMAGE [--start HEX] [--names gbk|utf-8] [--json]
#include "cli/command_line.h"
#include "cli/image_options.h"
#include "core/errors.h"
#include "core/image_reader.h"

namespace {
QString jsonString(const QString &text) {
  QString out = "\"";
  for (const QChar c : text) {
    if (c == '"' || c == '\\')
      out += '\\' + QString(c);
    else if (c.unicode() < 0x20)
      out += QStringLiteral("\\u%1").arg(int(c.unicode()), 4, 16, QChar('0'));
    else
      out += c;
  }
  return out + '"';
}

void printJson(const ImageContents &image, NameEncoding names, QTextStream &out) {
  out << "{\"start\": " << image.start << ", \"length\": " << image.length << ", \"files\": [";
  for (qsizetype i = 0; i < image.files.size(); ++i) {
    const ImageEntry &file = image.files[i];
    out << (i ? ", " : "") << "{\"name\": " << jsonString(displayName(file.name, names))
        << ", \"nameAddr\": " << file.nameAddr << ", \"dataAddr\": " << file.dataAddr
        << ", \"size\": " << file.size << "}";
  }
  out << "]}\n";
}

void printRows(const ImageContents &image, NameEncoding names, QTextStream &out) {
  for (const ImageEntry &file : image.files)
    out << QStringLiteral("%1 %2  ")
               .arg(file.dataAddr, 8, 16, QChar('0'))
               .toUpper()
               .arg(file.size, 10)
        << displayName(file.name, names) << '\n';
}
}  // namespace

int runList(const QStringList &args, CommandIo &io) {
  const QString command = "list";
  QCommandLineParser parser;
  parser.addPositionalArgument("IMAGE", "The web image file.");
  addImageReadingOptions(parser);
  parser.addOption({"json", "Print one JSON object instead of rows."});
  if (auto done = parseCommandLine(
          parser, args, io, "IMAGE [--start HEX] [--names gbk|utf-8] [--json]",
          "Lists the files of a web image in the order of its chain: the device address of\n"
          "each file's content (hexadecimal), its size in bytes and its stored name."))
    return *done;

  const QStringList positional = parser.positionalArguments();
  if (positional.size() != 1) return usageError(io, command, "give exactly one image file");
  int code = ExitOk;
  const std::optional<ImageReading> reading = imageReadingFrom(parser, io, command, code);
  if (!reading) return code;

  try {
    const ImageContents image = readImage(readImageFile(positional[0]), reading->start);
    if (parser.isSet("json"))
      printJson(image, reading->names, io.out);
    else
      printRows(image, reading->names, io.out);
    return ExitOk;
  } catch (const WebupError &error) {
    return failure(io, command, error.message());
  }
}
