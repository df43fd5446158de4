#pragma once

// Options and helpers that the commands reading or packing images share.

#include <QByteArray>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <optional>

#include "cli/command.h"
#include "cli/options/option_reader.h"
#include "cli/text/error_line.h"
#include "core/image_dump.h"
#include "core/image_files.h"
#include "core/image_reader.h"
#include "core/manifest_writer.h"
#include "core/protocol.h"
#include "core/stored_name.h"

QCommandLineOption namesOption();
// --exclude GLOB of pack, serve and verify (see core/exclude.h for the rules), and its patterns
// as bytes.
QCommandLineOption excludeOption();
QList<QByteArray> excludesFrom(OptionReader &read);
// --dump: IMAGE is a dump read back from a device, the image at its front.
QCommandLineOption dumpOption();
QCommandLineOption startOption(const QString &description);

// --start of a folder about to be packed (pack, serve): refused when it is not a multiple of 4,
// since the directory entries would then lie off the 4-byte boundaries a device reads words on.
std::optional<quint32> packStartFrom(OptionReader &read);
// Why an image of `length` bytes cannot lie at `start` (it would run past the top of a 32-bit
// address space), or nothing.
std::optional<QString> startProblem(quint32 start, quint64 length);

// --manifest, --version TEXT, --compatible TEXT and --sign FILE of pack and serve; what they ask
// for, or nothing when none is given. A text outside the manifest's form is bad usage; a private
// key that cannot be read, or that others may read, throws WebupError with the reason.
CommandOptions manifestOptions();
std::optional<ManifestFields> manifestFrom(OptionReader &read);

// The folder argument of pack, verify and serve, byte for byte (nothing trimmed): no
// trailing "/" unless it is the root. Nothing when it is empty (bad usage), missing or not a
// folder (failed); the reader has the reason.
std::optional<QByteArray> folderFrom(OptionReader &read, const QString &argument);

// How list, extract and verify read an image: the address it was laid out for (worked out from
// the image when not given), how its names are encoded, and whether the file is a dump.
struct ImageReading {
  std::optional<quint32> start;
  NameEncoding names = NameEncoding::Gbk;
  bool dump = false;  // the image lies at the front of a longer file (--dump)
};
CommandOptions imageReadingOptions();
ImageReading imageReadingFrom(OptionReader &read);

// An image read from its file as ImageReading says (ImageFile: core/image_files.h).
// The image of an IMAGE argument. Nothing when a dump needs --start (bad usage): the reader has
// said why. Throws WebupError naming the file when it cannot be read or is not valid. A file that
// holds an image and then more is refused without --dump, and the refusal says so.
std::optional<ImageFile> imageFrom(OptionReader &read, const QString &path,
                                   const ImageReading &reading);
// The strict reader's verdict; a refusal of bytes that hold an image and more adds "; if this
// is a dump read back from a device, add --dump".
ImageContents readImageOrDumpHint(const QByteArray &bytes, std::optional<quint32> start,
                                  NameEncoding names);

// For a dump, "webup COMMAND: note: after the image: ..." on stderr, where no script reads it.
void noteAfterImage(CommandIo &io, const QString &command, const ImageFile &image);

// How much a read takes before it refuses the file, and why no more: /dev/zero or an endless
// pipe is refused there, never read until memory runs out.
struct ReadBound {
  qint64 most;
  const char *why;  // after "longer than N bytes"
};
// No web image is 4 GiB long.
constexpr ReadBound kAnyImage{0xFFFFFFFFll, "and no web image is"};
// A pipe or a device tells no size, so what it yields is held in memory as it comes: no more
// than the longest image a device can take. A longer image file is read from the file itself.
constexpr ReadBound kStreamedImage{protocol::kTooBigImage - 1,
                                   "the most a transfer can send to a device; read a longer "
                                   "image from its file"};
// A list of devices (--hosts, --only-failed) holds a line or a row per device: a bench of a
// hundred thousand devices fits in far less.
constexpr ReadBound kHostsFileBound{4 << 20, "more than a hosts file of any bench holds"};
constexpr ReadBound kResultFileBound{16 << 20, "more than an upgrade's --json table of any bench"};

// Whether a regular file is copied into memory of its own, or mapped in place (core/mapped_file.h):
// only a command that reads an image and ends maps it, since the mapping stays until the end.
enum class Held { Copied, InPlace };

// The whole of an image file, or of standard input for "-"; throws WebupError
// "PATH: reason" when it cannot be read, or holds more than `bound` allows (a pipe or a device
// no more than kStreamedImage either).
QByteArray readImageFile(const QString &path, CommandIo &io, ReadBound bound = kAnyImage,
                         Held held = Held::Copied);
// A file only: "-" is a file named "-".
QByteArray readImageFile(const QString &path, ReadBound bound = kAnyImage,
                         Held held = Held::Copied);
// Any other input that a command reads whole: a file, a pipe or a device, or standard input
// for "-", up to `bound`; WebupError "PATH: reason" as readImageFile.
QByteArray readInputFile(const QString &path, CommandIo &io, ReadBound bound);

// The whole of a file, or WebupError "PATH: reason". Regular: nothing else is read (a FIFO in a
// folder never blocks); AnyButFolder: a pipe or a device is read to its end too, or to the bound
// (to `streamBound` instead, when given: what it yields has no size to check first).
enum class WholeFile { Regular, AnyButFolder };
QByteArray readWholeFile(const QByteArray &path, WholeFile kind,
                         std::optional<ReadBound> bound = {},
                         std::optional<ReadBound> streamBound = {}, Held held = Held::Copied);
// All that a device yields to its end, or WebupError "NAME: reason" ("reason" without a name)
// when it cannot be read or goes past the bound.
QByteArray readToEnd(QIODevice &device, ReadBound bound, const QString &name = {});
