/*
 * Holds the option handling that the image commands share and the file reading beneath it. Each
 * option builder pairs with a reader that takes its value from an OptionReader, which carries the
 * command's refusals and failures; signerFrom and folderFrom do nothing once read.ok() is false.
 * imageFrom reads the whole file, then either parses it as an image, adding a --dump hint when the
 * bytes hold an image and more, or splits a dump and parses only its front. The readers at the end
 * bring a path or standard input into memory under a ReadBound, map large regular files in place
 * when asked, and turn Intel HEX into the bytes it holds.
 */
#include "cli/options/image_options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <memory>

#include "cli/text/dump_note.h"
#include "cli/text/names_note.h"
#include "core/errno_text.h"
#include "core/errors.h"
#include "core/image_formats.h"
#include "core/mapped_file.h"
#include "core/number_text.h"
#include "core/path_text.h"
#include "core/scan.h"

QCommandLineOption namesOption() {
  return QCommandLineOption("names",
                            "How stored names are encoded: gbk (default, what devices expect) or "
                            "utf-8 (the file system's bytes unchanged).",
                            "gbk|utf-8", "gbk");
}

QCommandLineOption excludeOption() {
  return QCommandLineOption(
      "exclude",
      "Leave out each file whose path under DIR, with a leading / and as the file system spells "
      "it, matches GLOB, whole, byte for byte and case and all: * matches any run of bytes, / "
      "among them; ? any one byte; [abc], [a-z] one byte of a set ([!...] one outside it); \\ "
      "takes the next byte as it is. Repeatable. '*.map' leaves out every .map file, '/.git/*' the "
      ".git "
      "folder at the top, '*/.git/*' every .git folder.",
      "GLOB");
}

// Each --exclude value becomes its path bytes in the order given; no --exclude gives an empty
// list.
QList<QByteArray> excludesFrom(OptionReader &read) {
  QList<QByteArray> globs;
  for (const QString &text : read.texts("exclude")) globs << pathBytes(text);
  return globs;
}

QCommandLineOption startOption(const QString &description) {
  return QCommandLineOption("start", description, "HEX");
}

// A start such as 0x10002 (remainder 2) is refused, yet the value is still returned; the refusal
// is left in read.
std::optional<quint32> packStartFrom(OptionReader &read) {
  const std::optional<quint32> start = read.hex("start");
  if (start && *start % 4 != 0)
    read.refuse(QStringLiteral("--start: %1 is not a multiple of 4: the image's directory "
                               "entries would lie off the 4-byte boundaries a device reads")
                    .arg(read.text("start")));
  return start;
}

// The sum is taken in 64 bits so it cannot wrap: start FFFFF000 with 0x1000 bytes ends exactly at
// the top and passes, one byte more is refused.
std::optional<QString> startProblem(quint32 start, quint64 length) {
  if (quint64(start) + length <= 0x100000000ull) return std::nullopt;
  return QStringLiteral(
             "an image of %1 bytes at %2 would run past FFFFFFFF, the top of the "
             "device's address space; give a lower --start")
      .arg(length)
      .arg(QString::number(start, 16).toUpper());
}

CommandOptions manifestOptions() {
  return {
      {"manifest",
       "Add /webimg.json, the manifest: the start address, --version, --compatible "
       "and the stored name, size and SHA-256 of every other file, which a device's "
       "kit checks before it switches to the image."},
      {"version",
       "The version the manifest states (implies --manifest): 1 to 64 characters of "
       "printable ASCII, without \" or \\.",
       "TEXT"},
      {"compatible",
       "The device the image is for (implies --manifest), which a device with its "
       "own compatible string requires to be its own; the form of --version.",
       "TEXT"},
      {"sign",
       "Sign the manifest with the private key FILE (implies --manifest; see 'webup "
       "key'): a device that holds its public key takes the image, and refuses it "
       "once a byte of it has changed. A key that others may read is refused.",
       "FILE"},
  };
}

namespace {
// Read before anything is packed, so that a refused key leaves nothing half done.
std::shared_ptr<const SecretKey> signerFrom(OptionReader &read) {
  // After an earlier refusal the key file is not read at all.
  if (!read.ok()) return nullptr;
  return std::make_shared<const SecretKey>(readSecretKey(read.text("sign")));
}
}  // namespace

// Nothing when none of --manifest, --version, --compatible or --sign is set; each of the last
// three implies a manifest. A wrong text for one field is refused and the loop still checks the
// other.
std::optional<ManifestFields> manifestFrom(OptionReader &read) {
  ManifestFields fields;
  bool asked = read.isSet("manifest");
  for (const auto &[name, field] :
       {std::pair{"version", &fields.version}, std::pair{"compatible", &fields.compatible}}) {
    if (!read.isSet(name)) continue;
    asked = true;
    const Parsed<QByteArray> value = manifestText(read.text(name));
    if (value)
      *field = *value;
    else
      read.refuse(QStringLiteral("--%1: %2").arg(name, value.reason()));
  }
  if (read.isSet("sign")) {
    asked = true;
    fields.signer = signerFrom(read);
  }
  if (!asked) return std::nullopt;
  return fields;
}

std::optional<QByteArray> folderFrom(OptionReader &read, const QString &argument) {
  if (!read.ok()) return std::nullopt;
  // Byte for byte: " site" is a folder of its own, and a name that is not UTF-8 still opens.
  QByteArray folder = folderWithSlash(pathBytes(argument));
  // An empty name is bad usage (refuse), while a missing path or one that is no folder is a
  // failure (fail).
  if (folder.isEmpty()) {
    read.refuse("the folder name is empty");
    return std::nullopt;
  }
  // "site" and "site/" both store the names as /index.htm.
  if (folder.size() > 1) folder.chop(1);
  struct stat st;
  // stat follows symbolic links, so a link to a folder is taken as that folder.
  if (::stat(folder.constData(), &st) != 0) {
    read.fail(shownPath(argument) + ": " + errnoText());
    return std::nullopt;
  }
  if (!S_ISDIR(st.st_mode)) {
    read.fail(shownPath(argument) + ": not a folder");
    return std::nullopt;
  }
  return folder;
}

QCommandLineOption dumpOption() {
  return QCommandLineOption("dump",
                            "IMAGE is a dump read back from a device: only the image at its front "
                            "is read; the bytes after it are counted, and those not erased (not "
                            "0xFF).");
}

CommandOptions imageReadingOptions() {
  return {
      startOption("Device address the image was laid out for, hexadecimal: bare, after $ or "
                  "after 0x (10000, $10000, 0x10000; default: worked out from the image)."),
      dumpOption(),
      namesOption(),
  };
}

ImageReading imageReadingFrom(OptionReader &read) {
  ImageReading reading;
  reading.start = read.hex("start");
  reading.names = read.names();
  reading.dump = read.isSet("dump");
  return reading;
}

// The --dump hint is added only when the bytes hold an image followed by more; any other error is
// rethrown unchanged.
ImageContents readImageOrDumpHint(const QByteArray &bytes, std::optional<quint32> start,
                                  NameEncoding names) {
  try {
    return readImage(bytes, start, names);
  } catch (const WebupError &error) {
    if (!holdsImageAndMore(bytes)) throw;
    throw WebupError(error.message() + "; if this is a dump read back from a device, add --dump");
  }
}

namespace {
// Read with the wrong --names, an image still lists; the note says what is wrong with it.
void noteNames(OptionReader &read, const ImageContents &contents, NameEncoding names) {
  QList<QByteArray> stored;
  for (const ImageEntry &file : contents.files) stored << file.name;
  if (const auto said = utf8NamesNote(stored, names)) note(read.io(), read.command(), *said);
}
}  // namespace

std::optional<ImageFile> imageFrom(OptionReader &read, const QString &path,
                                   const ImageReading &reading) {
  ImageFile image;
  // The whole file is read first and held in place; a dump keeps all of it here so its trailing
  // bytes can be counted.
  image.bytes = readImageFile(path, read.io(), kAnyImage, Held::InPlace);
  if (!reading.dump) {
    image.contents = readImageOrDumpHint(image.bytes, reading.start, reading.names);
  } else {
    try {
      // With no --start, working out where the image lies may fail with DumpStartUnknown.
      image.dump = splitDump(image.bytes, reading.start);
    } catch (const DumpStartUnknown &unknown) {
      // Not a fault of the file: the start is the user's to give, so this is bad usage.
      read.refuse("--dump needs --start here: " + unknown.message());
      return std::nullopt;
    }
    // Only the first imageLength bytes are parsed, at the start the split found, so the bytes
    // after the image cannot disturb readImage; no --dump hint applies, since --dump is already
    // given.
    image.contents =
        readImage(image.bytes.left(image.dump->imageLength), image.dump->start, reading.names);
  }
  // Both ways of reading end in the same note about names that look like a different encoding.
  noteNames(read, image.contents, reading.names);
  return image;
}

// Without --dump nothing is printed.
void noteAfterImage(CommandIo &io, const QString &command, const ImageFile &image) {
  if (image.dump) note(io, command, afterImageText(*image.dump));
}

namespace {
QString tooLong(ReadBound bound) {
  return QStringLiteral("is longer than %1 bytes, %2")
      .arg(grouped(bound.most), QString::fromLatin1(bound.why));
}
}  // namespace

// Stops at the first read that returns 0 and checks the total before each append, so at most
// bound.most bytes are held: with a limit of 100 and 80 bytes held, a further 30 throws. A
// non-empty name goes before the reason.
QByteArray readToEnd(QIODevice &device, ReadBound bound, const QString &name) {
  const auto refuse = [&](const QString &why) {
    return WebupError(name.isEmpty() ? why : name + ": " + why);
  };
  QByteArray bytes;
  char chunk[65536];
  for (;;) {
    const qint64 got = device.read(chunk, sizeof chunk);
    // A negative count is a read error, thrown with the device's error text.
    if (got < 0) {
      const auto *file = qobject_cast<const QFile *>(&device);
      throw refuse(file ? file->errorString() : device.errorString());
    }
    if (got == 0) break;  // standard input is a file: a read waits until bytes or the end
    if (bytes.size() + got > bound.most) throw refuse(tooLong(bound));
    bytes.append(chunk, got);
  }
  return bytes;
}

namespace {
// Standard input and other streams are held to kStreamedImage when the asked bound is larger; a
// smaller bound stays as it is.
ReadBound streamed(ReadBound bound) {
  return bound.most > kStreamedImage.most ? kStreamedImage : bound;
}

// An image written as Intel HEX (pack --format ihex) is read as the bytes it holds.
QByteArray imageBytes(QByteArray read, const QString &shown) {
  // Bytes that do not look like Intel HEX pass through as they are; Intel HEX that does not read
  // throws, named by shown.
  if (!looksLikeIntelHex(read)) return read;
  Parsed<HexImage> hex = readIntelHex(read);
  if (!hex) throw WebupError(shown + ": " + hex.reason());
  return std::move(*hex).bytes;
}
}  // namespace

// Only here does "-" mean standard input; a CommandIo without an input stream throws.
QByteArray readInputFile(const QString &path, CommandIo &io, ReadBound bound) {
  if (path != "-") return readWholeFile(pathBytes(path), WholeFile::AnyButFolder, bound);
  if (!io.in) throw WebupError("standard input: there is none to read");
  return readToEnd(*io.in, bound, "standard input");
}

QByteArray readImageFile(const QString &path, CommandIo &io, ReadBound bound, Held held) {
  // Standard input is read under the streamed bound, then decoded from Intel HEX when it is
  // written that way.
  if (path == "-") return imageBytes(readInputFile(path, io, streamed(bound)), "standard input");
  return readImageFile(path, bound, held);
}

// The asked bound applies to a regular file and the streamed bound to anything else, such as a
// pipe.
QByteArray readImageFile(const QString &path, ReadBound bound, Held held) {
  // A pipe is fine (webup list <(...)); a folder is the likelier slip, and is said as one.
  return imageBytes(
      readWholeFile(pathBytes(path), WholeFile::AnyButFolder, bound, streamed(bound), held),
      QFile::decodeName(pathBytes(path)));
}

QByteArray readWholeFile(const QByteArray &path, WholeFile kind, std::optional<ReadBound> bound,
                         std::optional<ReadBound> streamBound, Held held) {
  const QString shown = QFile::decodeName(path);
  const auto refuse = [&](const QString &why) { return WebupError(shown + ": " + why); };
  // O_NONBLOCK: a FIFO that only a regular file was asked for never blocks the read.
  const int flags = O_RDONLY | O_CLOEXEC | (kind == WholeFile::Regular ? O_NONBLOCK : 0);
  const int fd = ::open(path.constData(), flags);
  if (fd < 0) throw refuse(errnoText());
  struct stat st;
  const bool stated = ::fstat(fd, &st) == 0;
  // Checked in this order: a failed fstat, a folder, then anything but a regular file when only a
  // regular file was asked for.
  const char *wrong = !stated               ? "cannot be examined"
                      : S_ISDIR(st.st_mode) ? "is a folder, not a file"
                      : kind == WholeFile::Regular && !S_ISREG(st.st_mode) ? "is not a regular file"
                                                                           : nullptr;
  if (wrong) {
    ::close(fd);
    throw refuse(QString::fromLatin1(wrong));
  }
  // A regular file says its size; a device or a pipe is read to the bound.
  if (bound && S_ISREG(st.st_mode) && st.st_size > bound->most) {
    ::close(fd);
    throw refuse(tooLong(*bound));
  }
  // For a pipe or a device the streamed bound replaces the general one.
  if (!S_ISREG(st.st_mode) && streamBound) bound = streamBound;
  // A small file costs no more read than mapped.
  constexpr qint64 kWorthMapping = 64 * 1024;
  // Only a regular file of at least 64 KiB read in place is mapped; when mapWholeFile gives
  // nothing, the file is read in chunks below.
  if (held == Held::InPlace && S_ISREG(st.st_mode) && st.st_size >= kWorthMapping)
    if (std::optional<QByteArray> mapped = mapWholeFile(fd, st.st_size, path)) {
      ::close(fd);
      return *mapped;
    }
  QByteArray bytes;
  // Reserving the stated size spares the growth steps of a regular file's read.
  if (S_ISREG(st.st_mode)) bytes.reserve(qsizetype(st.st_size));
  char chunk[65536];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    // A read interrupted by a signal is tried again rather than taken as an error.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const QString why = errnoText();
      ::close(fd);
      throw refuse("cannot be read: " + why);
    }
    if (got == 0) break;
    // The bound is checked before each append, so a file that grew past its stated size is still
    // stopped; with no bound the read goes to the end.
    if (bound && bytes.size() + got > bound->most) {
      ::close(fd);
      throw refuse(tooLong(*bound));
    }
    bytes.append(chunk, got);
  }
  ::close(fd);
  return bytes;
}
