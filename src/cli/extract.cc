// webup extract IMAGE|- DIR [--start HEX] [--names gbk|utf-8]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QSet>
#include <cerrno>
#include <cstring>

#include "cli/command_line.h"
#include "cli/image_options.h"
#include "core/errors.h"
#include "core/image_reader.h"

namespace {
// A stored name that passed every check, paired with its entry in image.files. The pointer stays
// valid while image lives inside runExtract's try block.
struct Planned {
  QByteArray relative;  // local bytes, "/"-separated, never leaving the folder
  const ImageEntry *file;
};

// Why a stored name cannot be written under the folder, or empty when it can.
QString whyUnsafe(const QByteArray &local) {
  // Stored names normally start with one "/", as in "/index.htm", so one slash is dropped. A
  // second one, as in "//etc/x", is an absolute path.
  QByteArray rest = local.startsWith('/') ? local.mid(1) : local;
  if (rest.isEmpty()) return "it is empty";
  if (rest.startsWith('/')) return "it is an absolute path";
  // Example: "a//b" has an empty part, "a/../b" climbs, "./a" has a dot, and "a/" ends in an empty
  // part. Each is refused.
  for (const QByteArray &part : rest.split('/')) {
    if (part.isEmpty()) return "it has an empty path component";
    if (part == "..") return "it climbs out with \"..\"";
    if (part == ".") return "it has a \".\" component";
  }
  return {};
}

QString errorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

[[noreturn]] void cannotCreate(const QByteArray &path, int error) {
  throw WebupError(QStringLiteral("Cannot create file \"%1\". %2")
                       .arg(QFile::decodeName(path), errorText(error)));
}

// Makes each prefix of path that ends before a '/', but never the last component, which is the
// file. Example: "out/a/b.htm" makes "out" then "out/a". The search starts at 1, so a leading '/'
// does not produce mkdir(""). EEXIST is ignored, so folders that are already there are fine.
void makeFolders(const QByteArray &path) {
  for (qsizetype slash = path.indexOf('/', 1); slash >= 0; slash = path.indexOf('/', slash + 1)) {
    const QByteArray folder = path.left(slash);
    if (::mkdir(folder.constData(), 0777) != 0 && errno != EEXIST) cannotCreate(folder, errno);
  }
}

void writeFile(const QByteArray &path, const char *data, qsizetype size) {
  makeFolders(path);
  // O_TRUNC replaces a file that is already there; 0666 is narrowed by the process umask.
  const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) cannotCreate(path, errno);
  qsizetype done = 0;
  // Loops because write may take fewer bytes than asked. EINTR retries, while another error or a
  // zero-byte write stops the loop and is reported below.
  while (done < size) {
    const ssize_t put = ::write(fd, data + done, size - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += put;
  }
  // A failing close also counts as a write error, since buffered data can fail to land there.
  if (::close(fd) != 0 || done < size) throw WebupError("Stream write error");
}
}  // namespace

// Reads the image, checks every stored name, then writes. Any WebupError, whether from reading,
// parsing, making folders or writing, becomes the command's failure.
int runExtract(const QStringList &args, CommandIo &io) {
  const QString command = "extract";
  QCommandLineParser parser;
  parser.addPositionalArgument("IMAGE", "The web image file; - reads it from standard input.");
  parser.addPositionalArgument("DIR", "The folder to write the files into (made when missing).");
  addImageReadingOptions(parser);
  if (auto done = parseCommandLine(
          parser, args, io, "IMAGE|- DIR [--start HEX] [--names gbk|utf-8]",
          "Writes each file of a web image under DIR at its stored path. Nothing is written\n"
          "when any stored name would land outside DIR."))
    return *done;

  const QStringList positional = parser.positionalArguments();
  if (positional.size() != 2) return usageError(io, command, "give an image file and a folder");
  int code = ExitOk;
  const std::optional<ImageReading> reading = imageReadingFrom(parser, io, command, code);
  if (!reading) return code;

  try {
    const QByteArray bytes = readImageFile(positional[0], io);
    const ImageContents image = readImage(bytes, reading->start);

    // Every name is checked before the first byte is written.
    QList<Planned> plan;
    QSet<QByteArray> files, folders;
    // A name is refused when it does not decode, is unsafe, repeats a path, or clashes a file with
    // a folder. Example: "/a" then "/a/b.htm" is refused at the prefix check. In the reverse
    // order, "/a" is caught by folders.contains as a duplicate path.
    for (const ImageEntry &file : image.files) {
      const QString shown = displayName(file.name, reading->names);
      const std::optional<QByteArray> local = localName(file.name, reading->names);
      const QString why = local ? whyUnsafe(*local) : QString("it does not decode");
      if (!why.isEmpty())
        return failure(io, command, "refusing the stored name \"" + shown + "\": " + why);
      const QByteArray relative = local->startsWith('/') ? local->mid(1) : *local;
      if (files.contains(relative) || folders.contains(relative))
        return failure(io, command,
                       "refusing the stored name \"" + shown +
                           "\": another file of the image has the same path");
      for (qsizetype s = relative.indexOf('/'); s >= 0; s = relative.indexOf('/', s + 1)) {
        if (files.contains(relative.left(s)))
          return failure(io, command,
                         "refusing the stored name \"" + shown +
                             "\": a file of the image has the path of its folder");
        folders.insert(relative.left(s));
      }
      files.insert(relative);
      plan.append({relative, &file});
    }

    // The trailing '/' makes makeFolders create DIR itself too. Example: "out" becomes "out/", and
    // mkdir "out" runs before any file.
    QByteArray root = QFile::encodeName(positional[1]);
    if (!root.endsWith('/')) root += '/';
    makeFolders(root);
    // Each file's bytes are read in place from the image buffer at its dataOffset. A write that
    // throws leaves the files written before it on disk.
    for (const Planned &p : plan)
      writeFile(root + p.relative, bytes.constData() + p.file->dataOffset, p.file->size);
    io.out << "extracted " << plan.size() << " files into " << positional[1] << "\n";
    return ExitOk;
  } catch (const WebupError &error) {
    return failure(io, command, error.message());
  }
}
