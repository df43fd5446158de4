// webup diff: what changed between two web images, file by file.
#include "cli/options/image_options.h"
#include "cli/options/option_reader.h"
#include "cli/text/diff_text.h"
#include "core/errors.h"
#include "core/image_diff.h"
#include "core/image_reader.h"

namespace {
// As diff(1) and cmp(1): 1 says "different" and nothing else, so trouble (a file that cannot be
// read, a damaged image) is 2, like bad usage; a script never takes a broken file for a change.
constexpr int kDifferent = 1;
// The row's failedCode: a WebupError from either side exits 2, so a broken file never reads as the
// 1 that kDifferent means.
constexpr int kTrouble = 2;

// What parseDiff reads off the command line; both paths are set only when parsing succeeded.
struct DiffRequest {
  QString before, after;  // paths, or "-"
  ImageReading reading;
  // Unset without --max; only the printing uses it, to show the room left under it.
  std::optional<quint32> max;
  bool json = false;
};

// "-" is shown as standard input, both in error messages and in the printed names of the two
// sides.
QString shownName(const QString &path) { return path == "-" ? QString("standard input") : path; }

const CommandArguments kDiffArguments{
    {"BEFORE", "The web image as it was; - reads it from standard input."},
    {"AFTER",
     "The web image as it is now; - reads it from standard "
     "input (one of the two at most)."},
};

// The shared image-reading options come first in the help, then the two that only diff has.
const CommandOptions kDiffOptions =
    imageReadingOptions() +
    CommandOptions{
        {"max",
         "Longest image the device takes, in bytes, hexadecimal like --start (20000 or "
         "0x20000 is 128 KiB): prints the room left under it before and after.",
         "HEX"},
        {"json", "Print one JSON object instead of lines."},
    };

std::optional<DiffRequest> parseDiff(OptionReader &read) {
  const QStringList positional = read.positional();
  // A refusal does not stop reading: the other options are still read and read.ok() then decides.
  // positional is indexed only after that, when it holds two.
  if (positional.size() != 2)
    read.refuse("give two image files");
  else if (positional[0] == "-" && positional[1] == "-")
    read.refuse("only one of the images can be read from standard input");
  DiffRequest request;
  request.reading = imageReadingFrom(read);
  request.max = read.hex("max");
  request.json = read.isSet("json");
  if (!read.ok()) return std::nullopt;
  request.before = positional[0];
  request.after = positional[1];
  return request;
}

// Throws WebupError naming the file: "A.bin: <the reason>". With --dump, what follows the image
// is no part of it.
ImageFile readSide(const QString &path, const ImageReading &reading, CommandIo &io) {
  // Errors of readImageFile stay outside the try because it already names the file; only the
  // errors from splitting and reading the image get the prefix.
  ImageFile image{readImageFile(path, io, kAnyImage, Held::InPlace), {}};  // errors name the file
  try {
    std::optional<quint32> start = reading.start;
    if (reading.dump) {
      // With --dump, the bytes are cut to the image's length and the start is the one the split
      // gives.
      const DumpSplit split = splitDump(image.bytes, reading.start);
      image.bytes.truncate(split.imageLength);
      start = split.start;
    }
    image.contents = readImage(image.bytes, start, reading.names);
    return image;
  } catch (const WebupError &error) {
    // Prefixes the shown name, so a damaged image on standard input reads "standard input:
    // <reason>".
    throw WebupError(shownName(path) + ": " + error.message());
  }
}

ImageDiff compare(const DiffRequest &request, CommandIo &io) {
  // Before is read first, so when both sides are bad the error names before.
  const ImageFile before = readSide(request.before, request.reading, io);  // named first
  const ImageFile after = readSide(request.after, request.reading, io);
  return diffImages(before, after);
}

void print(const DiffRequest &request, const ImageDiff &diff, CommandIo &io) {
  // The shown names, --max and the name encoding go to both printers; --json only picks which
  // printer runs.
  const DiffShown shown{shownName(request.before), shownName(request.after), request.max,
                        request.reading.names};
  if (request.json)
    printDiffJson(diff, shown, io.out);
  else
    printDiff(diff, shown, io.out);
  io.out.flush();
}

// Trouble (a file that cannot be read, a damaged image) throws WebupError: the row's failedCode
// makes it 2.
int runDiff(OptionReader &read) {
  const std::optional<DiffRequest> request = parseDiff(read);
  // Parsing refused, so the exit code read recorded for that refusal is returned.
  if (!request) return read.code();
  const ImageDiff diff = compare(*request, read.io());
  print(*request, diff, read.io());
  // 0 when the two images hold the same files, 1 when they differ.
  return diff.same() ? ExitOk : kDifferent;
}
}  // namespace

// The row of webup diff. talks is nullptr, so it never needs Qt Network and runs through runDiff.
// The synopsis's second line starts with 18 spaces, the length of "Usage: webup diff ". The last
// field, kTrouble, is the failedCode that turns a thrown WebupError into exit 2.
extern const Command diffCommand{
    "diff",
    "say what changed between two web images",
    nullptr,
    "BEFORE|- AFTER|- [--start HEX] [--dump] [--max HEX] [--names gbk|utf-8]\n"
    "                  [--json]",
    "Says what changed between two web images: the files added (in AFTER, not in\n"
    "BEFORE), removed (in BEFORE, not in AFTER) and changed (the same name a browser\n"
    "asks for, other bytes: both sizes and the first offset in the file that differs),\n"
    "each in image order, then both image lengths and, with --max, the room left under\n"
    "it.\n"
    "A file with the same bytes at another place in the image has not changed; an\n"
    "image laid out for another start address has (\"start\" comes first, with both).\n"
    "A name stored twice counts by its first entry, the one a device serves. A page\n"
    "stored gzip-compressed (NAME.gz, served for NAME) is matched and named by NAME and\n"
    "compared inflated: one that moved from raw to gzip is \"changed: now stored gzip,\n"
    "... same content\" when only its storage did; one added or removed shows its stored\n"
    "form beside its size: \"added /x.js (stored gzip as /x.js.gz, 1,234 bytes)\". Where either "
    "image holds a manifest\n"
    "(/webimg.json), the first line names the versions, \"version: 1.4.1 -> 1.4.2\", and a\n"
    "line \"compatible: A -> B\" follows when that differs; --json adds \"version\" and\n"
    "\"compatible\" to \"before\" and \"after\" (null for a side without one). --start\n"
    "is the address both images were laid out for; without it, each image's is worked\n"
    "out from it.\n"
    "Exits 0 when the images hold the same files with the same bytes, 1 when they\n"
    "differ, 2 on bad usage or trouble (a file that cannot be read, a damaged image),\n"
    "as diff(1) and cmp(1) do.\n"
    "--json prints one object, its keys in this order: \"same\" (true or false);\n"
    "\"before\" and \"after\", each {\"start\", \"length\", \"room\"} (the start address\n"
    "as a number; length and room in bytes, \"room\" negative when over --max, null\n"
    "without it); \"added\" and \"removed\", lists of {\"name\",\n"
    "\"size\"} (with \"gzip\": true and \"storedName\" for a page stored gzip); \"changed\", a "
    "list of {\"name\", \"sizeBefore\", \"sizeAfter\",\n"
    "\"firstDifference\"}; where a side is stored gzip, also \"gzipBefore\", \"gzipAfter\",\n"
    "\"contentSizeBefore\", \"contentSizeAfter\" and \"sameContent\", and\n"
    "\"firstDifference\" is in the content (null when the same).",
    {"webup diff old.bin 1.bin",
     "webup pack site --start 10000 --max 20800 -o - | webup diff 1.bin - --max 20800",
     "webup diff 1.bin dump.bin --start 10000 --dump --json"},
    kDiffArguments,
    kDiffOptions,
    runDiff,
    kTrouble,
};
