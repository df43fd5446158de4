// webup verify IMAGE|- DIR [--start HEX] [--dump] [--names gbk|utf-8]: compares a web image, or a
// dump read back from a device, with the folder it should hold.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QHash>
#include <cerrno>
#include <cstring>

#include "cli/command_line.h"
#include "cli/image_options.h"
#include "core/errors.h"
#include "core/image_reader.h"
#include "core/scan.h"

namespace {
const QString kCommand = "verify";

// Reads the file in 64 KiB chunks until read returns 0, keeping it all in memory; only regular
// files get past the fstat check, and every exit closes the descriptor first.
QByteArray readWhole(const QByteArray &path) {
  const auto cannotOpen = [&](const QString &why) {
    return WebupError(
        QStringLiteral("Cannot open file \"%1\". %2").arg(QFile::decodeName(path), why));
  };
  // O_NONBLOCK: a FIFO in the folder never blocks the comparison.
  const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw cannotOpen(QString::fromLocal8Bit(std::strerror(errno)));
  struct stat st;
  // A failed fstat is reported the same as a non-regular file, so a FIFO, a device or a folder in
  // the tree ends the verify with one message.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw cannotOpen("Not a regular file");
  }
  QByteArray bytes;
  char chunk[65536];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    // An interrupted read is retried; any other failure throws and ends the whole comparison
    // through the catch in runVerify.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      throw WebupError("Stream read error");
    }
    if (got == 0) break;
    bytes.append(chunk, got);
  }
  ::close(fd);
  return bytes;
}

// Where two contents first differ; the shorter one's length when one is the start of the other.
qsizetype firstDifference(QByteArrayView a, QByteArrayView b) {
  // Example: "abc" against "abd" gives 2; "ab" against "abc" also gives 2, the shorter length.
  const qsizetype n = std::min(a.size(), b.size());
  for (qsizetype i = 0; i < n; ++i)
    if (a[i] != b[i]) return i;
  return n;
}
}  // namespace

// Each helper below sets `code` and returns nothing on bad usage, so the early returns pass on the
// exit status it chose.
int runVerify(const QStringList &args, CommandIo &io) {
  const QString &command = kCommand;
  QCommandLineParser parser;
  parser.addPositionalArgument("IMAGE",
                               "The web image or device dump; - reads it from standard "
                               "input.");
  parser.addPositionalArgument("DIR", "The folder the image should hold.");
  addImageReadingOptions(parser);
  if (auto done = parseCommandLine(
          parser, args, io, "IMAGE|- DIR [--start HEX] [--dump] [--names gbk|utf-8]",
          "Compares a web image, or a dump read back from a device, with a folder: names the\n"
          "files missing from the image, the extra ones and those that differ (with the first\n"
          "offset where they do). Exits 0 when they match, 1 when they don't or the image is\n"
          "damaged, 2 on bad usage."))
    return *done;

  const QStringList positional = parser.positionalArguments();
  if (positional.size() != 2) return usageError(io, command, "give an image file and a folder");
  int code = ExitOk;
  const std::optional<ImageReading> reading = imageReadingFrom(parser, io, command, code);
  if (!reading) return code;
  const auto folder = folderFrom(positional[1], io, command, code);
  if (!folder) return code;

  try {
    const std::optional<ImageFile> read = imageFrom(positional[0], *reading, io, command, code);
    if (!read) return code;
    noteAfterImage(io, command, *read);
    const QByteArray &bytes = read->bytes;
    const ImageContents &image = read->contents;
    QHash<QByteArray, qsizetype> inImage;  // stored name -> first entry with it
    // The scan runs backwards, so the earliest entry wins for a repeated name: files "a", "b", "a"
    // map "a" to 0, and entry 2 stays unmatched and is reported as being in the image a second
    // time.
    for (qsizetype i = image.files.size() - 1; i >= 0; --i) inImage[image.files[i].name] = i;

    TFileListInfo info;
    ScanFolder(*folder, info);
    if (positional[0] != "-") leaveOut(info, QFile::encodeName(positional[0]));  // as pack does
    qsizetype missing = 0, extra = 0, different = 0;
    // Image entries paired with a folder file; those still false after the folder loop are
    // reported as extra.
    QList<bool> matched(image.files.size(), false);
    for (const QByteArray &path : info.FileList) {
      // A name the chosen encoding cannot hold stops the whole verify rather than being counted as
      // missing.
      const std::optional<QByteArray> name = storedName(*folder, path, reading->names);
      if (!name)
        throw WebupError("A file name cannot be stored in GBK: " + QFile::decodeName(path));
      const QString shown = displayName(*name, reading->names);
      const auto found = inImage.constFind(*name);
      if (found == inImage.cend()) {
        io.out << "missing  " << shown << ": in the folder, not in the image\n";
        ++missing;
        continue;
      }
      const ImageEntry &entry = image.files[*found];
      matched[*found] = true;
      const QByteArray content = readWhole(path);
      // A view into the image's own buffer at the entry's data, so no copy is made.
      const QByteArrayView stored(bytes.constData() + entry.dataOffset, entry.size);
      if (stored == content) continue;
      ++different;
      // Example: identical first 10 bytes, 10 in the image and 12 in the folder, prints offset 10
      // and "(10 bytes in the image, 12 in the folder)".
      io.out << "differs  " << shown << ": first difference at offset "
             << firstDifference(stored, content);
      if (stored.size() != content.size())
        io.out << " (" << stored.size() << " bytes in the image, " << content.size()
               << " in the folder)";
      io.out << '\n';
    }
    for (qsizetype i = 0; i < image.files.size(); ++i) {
      if (matched[i]) continue;
      // True when the first entry with this name is another one, so this entry is a duplicate
      // rather than a file absent from the folder.
      const bool again = inImage.value(image.files[i].name) != i;
      io.out << "extra    " << displayName(image.files[i].name, reading->names)
             << (again ? ": in the image a second time\n" : ": in the image, not in the folder\n");
      ++extra;
    }
    // The per-file lines are written out before the summary or the failure message.
    io.out.flush();
    const QString imageName = positional[0] == "-" ? QString("standard input") : positional[0];
    // All three counts must be zero for exit 0; any mismatch goes through failure with the counts.
    if (missing + extra + different == 0) {
      io.out << imageName << " matches " << positional[1] << ": " << image.files.size()
             << " files\n";
      io.out.flush();
      return ExitOk;
    }
    return failure(io, command,
                   QStringLiteral("%1 does not match %2: %3 missing, %4 extra, %5 different")
                       .arg(imageName, positional[1])
                       .arg(missing)
                       .arg(extra)
                       .arg(different));
  } catch (const WebupError &error) {
    // Unreadable folder files and unstorable names arrive here and become an ordinary failure.
    return failure(io, command, error.message());
  }
}
