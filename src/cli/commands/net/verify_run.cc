// webup verify IMAGE http://HOST[:PORT]/: the image held against what a device's web server
// serves: the run of verify when its second argument is a URL (see commands/verify.cc).
#include "cli/commands/net/network_runs.h"
#include "cli/commands/net/verify_live.h"
#include "cli/options/image_options.h"
#include "cli/options/key_options.h"
#include "cli/options/option_reader.h"
#include "cli/text/error_line.h"
#include "cli/text/signature_text.h"

namespace {
const QString kCommand = "verify";
}  // namespace

int runVerifyServed(OptionReader &read) {
  const QStringList positional = read.positional();
  if (positional.size() != 2) read.refuse("give an image file and a URL");
  const ImageReading reading = imageReadingFrom(read);
  if (read.isSet("exclude")) read.refuse("--exclude goes with a folder, not a URL");
  LiveVerifyOptions options;
  options.imageName = positional.value(0) == "-" ? QString("standard input") : positional.value(0);
  options.timeoutMs = int(read.number("timeout", 1, 3600000, "a number of milliseconds"));
  options.wholeMs = int(read.number("max-time", 1, 86400000, "a number of milliseconds"));
  const Parsed<QUrl> base = read.ok() ? serverUrlFrom(positional[1]) : Refusal{};
  if (read.ok() && !base) read.refuse(base.reason());
  const QList<PublicKey> keys = keysFrom(read);
  const std::optional<ImageFile> image =
      read.ok() ? imageFrom(read, positional[0], reading) : std::nullopt;
  if (!read.ok()) return read.code();
  CommandIo &io = read.io();
  noteAfterImage(io, kCommand, *image);
  const std::optional<QString> refusedSignature =
      checkGivenKeys(options.imageName, *image, keys, io.out);
  if (refusedSignature) io.err << errorLine(kCommand, *refusedSignature) << '\n';
  io.out.flush();
  io.err.flush();
  // The pages are compared all the same: what the device serves is worth knowing either way.
  const int served = verifyServedPages(*image, reading.names, *base, options, io);
  return refusedSignature ? ExitFailed : served;
}
