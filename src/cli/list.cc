// webup list IMAGE|- [--start HEX] [--dump] [--names gbk|utf-8] [--json]
#include "cli/command_line.h"
#include "cli/image_options.h"
#include "cli/output_text.h"
#include "core/errors.h"
#include "core/image_reader.h"

namespace {
// Writes the listing as one JSON object on one line: the image's start and length, then the dump's
// trailing and notErased counts (only when the image was read with --dump), then the files in
// chain order, each built by jsonFile from its name decoded with the --names encoding.
void printJson(const ImageFile &read, NameEncoding names, QTextStream &out) {
  const ImageContents &image = read.contents;
  out << "{\"start\": " << image.start << ", \"length\": " << image.length;
  if (read.dump)
    out << ", \"trailing\": " << read.dump->trailing << ", \"notErased\": " << read.dump->notErased;
  out << ", \"files\": [";
  for (qsizetype i = 0; i < image.files.size(); ++i) {
    const ImageEntry &file = image.files[i];
    // The separator goes before every entry but the first, so the array never ends in a comma.
    out << (i ? ", " : "")
        << jsonFile(displayName(file.name, names), file.nameAddr, file.dataAddr, file.size);
  }
  out << "]}\n";
}

// One row per file in chain order, built by fileRow from the content address, the size and the
// decoded name.
void printRows(const ImageContents &image, NameEncoding names, QTextStream &out) {
  for (const ImageEntry &file : image.files)
    out << fileRow(file.dataAddr, file.size, displayName(file.name, names));
}
}  // namespace

// Checks in a fixed order: the command line, then the single IMAGE argument, then the reading
// options, and only then the file, so every usage error comes before anything is opened.
int runList(const QStringList &args, CommandIo &io) {
  const QString command = "list";
  QCommandLineParser parser;
  parser.addPositionalArgument("IMAGE", "The web image file; - reads it from standard input.");
  addImageReadingOptions(parser);
  parser.addOption({"json", "Print one JSON object instead of rows."});
  // A returned value ends the command with that exit code before any argument is checked.
  if (auto done = parseCommandLine(
          parser, args, io, "IMAGE|- [--start HEX] [--dump] [--names gbk|utf-8] [--json]",
          "Lists the files of a web image in the order of its chain: the device address of\n"
          "each file's content (hexadecimal), its size in bytes and its stored name."))
    return *done;

  const QStringList positional = parser.positionalArguments();
  if (positional.size() != 1) return usageError(io, command, "give exactly one image file");
  int code = ExitOk;
  const std::optional<ImageReading> reading = imageReadingFrom(parser, io, command, code);
  if (!reading) return code;

  try {
    const std::optional<ImageFile> image = imageFrom(positional[0], *reading, io, command, code);
    if (!image) return code;
    // The JSON object carries the dump counts itself, so the stderr note about the bytes after the
    // image is only given with rows.
    if (parser.isSet("json")) {
      printJson(*image, reading->names, io.out);
    } else {
      noteAfterImage(io, command, *image);
      printRows(image->contents, reading->names, io.out);
    }
    return ExitOk;
  } catch (const WebupError &error) {
    return failure(io, command, error.message());
  }
}
