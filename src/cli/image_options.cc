/*
 * Turns the shared image options into settings and reads an image from a file or standard input
 * with them. A caller adds the options with addImageReadingOptions before parsing, turns them into
 * an ImageReading with imageReadingFrom, and then loads and parses with imageFrom. Functions that
 * can refuse input write an exit code through their int& argument and return nothing: usageError
 * for a bad option value, failure for a bad file. A whole-file read that fails on a file with
 * bytes after its image gets a hint to add --dump. With --dump, only the image at the front is
 * parsed, and noteAfterImage reports what follows it.
 */
#include "cli/image_options.h"

#include <sys/stat.h>

#include <QFile>
#include <cerrno>
#include <cstring>

#include "cli/command_line.h"
#include "cli/dump_note.h"
#include "cli/hex_value.h"
#include "core/errors.h"
#include "core/scan.h"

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
  // Lowercased first, so "GBK", "UTF-8" and "utf8" are all accepted.
  const QString value = parser.value("names").toLower();
  if (value == "gbk") return NameEncoding::Gbk;
  if (value == "utf-8" || value == "utf8") return NameEncoding::Utf8;
  exitCode = usageError(io, command, "--names takes gbk or utf-8, not '" + value + "'");
  return std::nullopt;
}

std::optional<quint32> hexOption(const QCommandLineParser &parser, const QString &name,
                                 CommandIo &io, const QString &command, int &exitCode) {
  const QString text = parser.value(name);
  const HexValue read = readHexValue(text);
  // exitCode is written only when the text is not a valid hex value; the empty result then tells
  // the caller to stop.
  if (!read.value) exitCode = usageError(io, command, hexValueProblem("--" + name, text, read));
  return read.value;
}

std::optional<QByteArray> folderFrom(const QString &argument, CommandIo &io, const QString &command,
                                     int &exitCode) {
  QByteArray folder = normalizeFolder(QFile::encodeName(argument));
  if (folder.isEmpty()) {
    exitCode = usageError(io, command, "the folder name is empty");
    return std::nullopt;
  }
  // "site", "site/" and " site " all store the names as /index.htm.
  if (folder.size() > 1) folder.chop(1);
  struct stat st;
  // stat follows symbolic links, so a link to a folder is accepted as a folder.
  if (::stat(folder.constData(), &st) != 0) {
    exitCode = failure(io, command, argument + ": " + QString::fromLocal8Bit(std::strerror(errno)));
    return std::nullopt;
  }
  if (!S_ISDIR(st.st_mode)) {
    exitCode = failure(io, command, argument + ": not a folder");
    return std::nullopt;
  }
  return folder;
}

void addImageReadingOptions(QCommandLineParser &parser) {
  parser.addOption(
      startOption("Device address the image was laid out for, hexadecimal "
                  "(default: worked out from the image)."));
  parser.addOption({"dump",
                    "IMAGE is a dump read back from a device: only the image at its front is "
                    "read; the bytes after it are counted, and those not erased (not 0xFF)."});
  parser.addOption(namesOption());
}

std::optional<ImageReading> imageReadingFrom(const QCommandLineParser &parser, CommandIo &io,
                                             const QString &command, int &exitCode) {
  ImageReading reading;
  // Without --start, reading.start keeps its default. With it, a bad value ends here with exitCode
  // already set.
  if (parser.isSet("start") && !(reading.start = hexOption(parser, "start", io, command, exitCode)))
    return std::nullopt;
  const std::optional<NameEncoding> names = namesFrom(parser, io, command, exitCode);
  if (!names) return std::nullopt;
  reading.names = *names;
  reading.dump = parser.isSet("dump");
  return reading;
}

namespace {
// True only when the file parses as an image followed by trailing bytes; any parse error counts as
// false, so no hint is given then.
bool longerThanItsImage(const QByteArray &bytes) {
  try {
    return splitDump(bytes, std::nullopt).trailing > 0;
  } catch (const WebupError &) {
    return false;
  }
}

// The original error is rethrown unchanged unless the file looks like a dump, in which case the
// same message gains the --dump hint.
ImageContents readWholeFile(const QByteArray &bytes, std::optional<quint32> start) {
  try {
    return readImage(bytes, start);
  } catch (const WebupError &error) {
    if (!longerThanItsImage(bytes)) throw;
    throw WebupError(error.message() + "; if this is a dump read back from a device, add --dump");
  }
}
}  // namespace

std::optional<ImageFile> imageFrom(const QString &path, const ImageReading &reading, CommandIo &io,
                                   const QString &command, int &exitCode) {
  try {
    ImageFile image;
    image.bytes = readImageFile(path, io);
    if (!reading.dump) {
      image.contents = readWholeFile(image.bytes, reading.start);
      return image;
    }
    // Only the first imageLength bytes are parsed, with the start address the split settled on.
    // The trailing bytes stay in image.bytes for noteAfterImage.
    image.dump = splitDump(image.bytes, reading.start);
    image.contents = readImage(image.bytes.left(image.dump->imageLength), image.dump->start);
    return image;
  } catch (const DumpStartUnknown &unknown) {
    exitCode = usageError(io, command, "--dump needs --start here: " + unknown.message());
  } catch (const WebupError &error) {
    exitCode = failure(io, command, error.message());
  }
  return std::nullopt;
}

void noteAfterImage(CommandIo &io, const QString &command, const ImageFile &image) {
  // Says nothing unless the image was read with --dump.
  if (!image.dump) return;
  io.err << "webup " << command << ": note: " << afterImageText(*image.dump) << "\n";
  io.err.flush();
}

QByteArray readImageFile(const QString &path, CommandIo &io) {
  // "-" reads all of standard input. A missing io.in is an error rather than empty input.
  if (path == "-") {
    if (!io.in) throw WebupError("Cannot open file \"-\". There is no standard input");
    const QByteArray bytes = io.in->readAll();
    // A read error can be detected only when standard input is a QFile; other device types are
    // trusted to have returned everything.
    if (const auto *file = qobject_cast<const QFile *>(io.in);
        file && file->error() != QFileDevice::NoError)
      throw WebupError("Stream read error");
    return bytes;
  }
  return readImageFile(path);
}

// Reads the whole file into memory, so its size is bounded by what the process may allocate.
QByteArray readImageFile(const QString &path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throw WebupError(QStringLiteral("Cannot open file \"%1\". %2").arg(path, file.errorString()));
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) throw WebupError("Stream read error");
  return bytes;
}

// The counterpart of usageError for input that is well formed on the command line but cannot be
// used; it always returns ExitFailed.
int failure(CommandIo &io, const QString &command, const QString &message) {
  io.err << "webup " << command << ": " << message << "\n";
  io.err.flush();
  return ExitFailed;
}
