// webup verify IMAGE http://HOST[:PORT]/: the image held against what a device's web server
// serves. webup verify hands its arguments here when the second one is a URL.
#include "cli/commands/net/talking_commands.h"
#include "cli/commands/net/verify_live.h"
#include "cli/commands/verify.h"
#include "cli/options/image_options.h"
#include "cli/options/option_reader.h"

namespace {
const QString kCommand = "verify";
}  // namespace

// Help is handled before any option is read. Each refuse marks the reader as failed, and read.ok()
// gates every later step, so nothing runs on input already refused; read.code() gives the exit
// status.
int runVerifyServed(const QStringList &args, CommandIo &io) {
  QCommandLineParser parser;
  addVerifyOptions(parser);
  if (auto done = parseVerifyHelp(parser, args, io)) return *done;
  OptionReader read(parser, io, kCommand);
  const QStringList positional = read.positional();
  if (positional.size() != 2) read.refuse("give an image file and a URL");
  const ImageReading reading = imageReadingFrom(read);
  if (read.isSet("exclude")) read.refuse("--exclude goes with a folder, not a URL");
  LiveVerifyOptions options;
  options.imageName = positional.value(0) == "-" ? QString("standard input") : positional.value(0);
  options.timeoutMs = int(read.number("timeout", 1, 3600000, "a number of milliseconds"));
  options.wholeMs = int(read.number("max-time", 1, 86400000, "a number of milliseconds"));
  // serverUrlFrom runs only while the options are still fine; the empty Refusal just fills the
  // value otherwise.
  const Parsed<QUrl> base = read.ok() ? serverUrlFrom(positional[1]) : Refusal{};
  if (read.ok() && !base) read.refuse(base.reason());
  const std::optional<ImageFile> image =
      read.ok() ? imageFrom(read, positional[0], reading) : std::nullopt;
  if (!read.ok()) return read.code();
  noteAfterImage(io, kCommand, *image);
  // Only the image's first contents.length bytes are handed on, so anything after the image in the
  // file takes no part in the comparison.
  const QByteArray bytes = image->bytes.left(image->contents.length);
  return verifyServedPages(bytes, image->contents, reading.names, *base, options, io);
}
