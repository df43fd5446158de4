// webup list IMAGE|- [--start HEX] [--dump] [--names gbk|utf-8] [--json]
#include "cli/options/image_options.h"
#include "cli/options/option_parser.h"
#include "cli/text/output_text.h"
#include "core/errors.h"
#include "core/image_reader.h"

namespace {
void printJson(const ImageFile &read, NameEncoding names, QTextStream &out) {
  const ImageContents &image = read.contents;
  out << "{\"start\": " << image.start << ", \"length\": " << image.length;
  if (read.dump)
    out << ", \"trailing\": " << read.dump->trailing << ", \"notErased\": " << read.dump->notErased;
  out << ", \"files\": [";
  for (qsizetype i = 0; i < image.files.size(); ++i) {
    const ImageEntry &file = image.files[i];
    out << (i ? ", " : "")
        << jsonFile(displayName(file.name, names), file.nameAddr, file.dataAddr, file.size);
  }
  out << "]}\n";
}

void printRows(const ImageContents &image, NameEncoding names, QTextStream &out) {
  for (const ImageEntry &file : image.files)
    out << fileRow(file.dataAddr, file.size, displayName(file.name, names));
}
}  // namespace

int runList(const QStringList &args, CommandIo &io) {
  const QString command = "list";
  QCommandLineParser parser;
  parser.addPositionalArgument("IMAGE", "The web image file; - reads it from standard input.");
  addImageReadingOptions(parser);
  parser.addOption({"json", "Print one JSON object instead of rows."});
  if (auto done = parseCommandLine(
          parser, args, io, "IMAGE|- [--start HEX] [--dump] [--names gbk|utf-8] [--json]",
          "Lists the files of a web image in the order of its chain: the device address of\n"
          "each file's content (hexadecimal), its size in bytes and its stored name.\n"
          "Exits 0 when the image was read whole, 1 when it is damaged or cannot be read, 2 on\n"
          "bad usage.",
          {"webup list 1.bin", "webup list 1.bin --json",
           "webup pack site --start 10000 "
           "--max 20800 -o - | webup list -"}))
    return *done;

  OptionReader read(parser, io, command);
  const QStringList positional = read.positional();
  if (positional.size() != 1) read.refuse("give exactly one image file");
  const ImageReading reading = imageReadingFrom(read);
  if (!read.ok()) return read.code();

  const std::optional<ImageFile> image = imageFrom(read, positional[0], reading);
  if (!image) return read.code();
  try {
    if (parser.isSet("json")) {
      printJson(*image, reading.names, io.out);
    } else {
      noteAfterImage(io, command, *image);
      printRows(image->contents, reading.names, io.out);
    }
    return ExitOk;
  } catch (const WebupError &error) {
    return failure(io, command, error.message());
  }
}
