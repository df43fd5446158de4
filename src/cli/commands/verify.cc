// webup verify: compares a web image, or a dump read back from a device, with the folder it
// should hold, or with what a device's web server serves.

#include <sys/stat.h>

#include <QFile>
#include <QHash>
#include <cerrno>

#include "cli/options/host_port.h"
#include "cli/options/image_options.h"
#include "cli/options/key_options.h"
#include "cli/text/manifest_text.h"
#include "cli/text/numbers.h"
#include "cli/text/shown_text.h"
#include "cli/text/signature_text.h"
#include "core/device_verdict.h"
#include "core/errors.h"
#include "core/exclude.h"
#include "core/gzip_form.h"
#include "core/image_files.h"
#include "core/image_manifest.h"
#include "core/image_reader.h"
#include "core/path_text.h"
#include "core/port_text.h"
#include "core/scan.h"

namespace {
const QString kCommand = "verify";

struct Mismatches {
  qsizetype missing = 0, extra = 0, different = 0;
  bool ownManifest = false;  // the image's manifest stood for no file of the folder
  qsizetype total() const { return missing + extra + different; }
};

// " (7 bytes in the image, 8 in the folder)" after the offset, when the sizes differ.
QString sizesApart(qsizetype inImage, qsizetype inFolder) {
  if (inImage == inFolder) return {};
  return " (" + counted(inImage, "byte") + " in the image, " + grouped(inFolder) +
         " in the folder)";
}

// The pages the image stores gzip-compressed, by the name a browser asks for: the first entry
// of each, as the device finds it.
QHash<QByteArray, qsizetype> gzipEntries(const ImageContents &image,
                                         const QHash<QByteArray, qsizetype> &inImage) {
  const QList<bool> gzip = gzipForms(image);
  QHash<QByteArray, qsizetype> entries;
  for (qsizetype i = image.files.size() - 1; i >= 0; --i)
    if (gzip[i] && inImage.value(image.files[i].name) == i)
      entries.insert(askedName(image, gzip, i), i);
  return entries;
}

// Why a page the image holds as NAME.gz is not the folder's NAME; empty when it is.
QString gzipDifference(QByteArrayView member, const QByteArray &content, const QString &stored,
                       GunzipBudget &budget) {
  const Parsed<QByteArray> inflated = gunzip(member, budget);
  if (!inflated)
    return "stored gzip as " + stored + ", which does not inflate: " + inflated.reason();
  if (*inflated == content) return {};
  return "stored gzip as " + stored + ", first difference at offset " +
         QString::number(firstDifference(*inflated, content)) + " of its content" +
         sizesApart(inflated->size(), content.size());
}

// One line for each file of the folder that the image lacks or holds otherwise; each file of
// the image that the folder lacks (or that the image holds twice) after them. A folder's NAME
// that the image stores gzip-compressed, as NAME.gz, is compared with that entry inflated.
// The image's manifest, where the folder holds no webimg.json, is no file the folder lacks: it
// differs only when a device checking it would refuse the image.
Mismatches compare(const ImageFile &read, const QByteArray &folder, const TFileListInfo &info,
                   NameEncoding names, QTextStream &out) {
  const std::optional<ImageManifest> manifest = imageManifest(read);
  const ImageContents &image = read.contents;
  const QHash<QByteArray, qsizetype> inImage = firstEntries(image);
  const QHash<QByteArray, qsizetype> inGzip = gzipEntries(image, inImage);
  Mismatches found;
  QList<bool> matched(image.files.size(), false);
  GunzipBudget budget;
  for (const QByteArray &path : info.FileList) {
    const std::optional<QByteArray> name = storedName(folder, path, names);
    if (!name) throw WebupError("A file name cannot be stored in GBK: " + QFile::decodeName(path));
    const QString shown = shownName(*name, names);
    const bool gzip = !inImage.contains(*name) && inGzip.contains(*name);
    const qsizetype at = gzip ? inGzip.value(*name) : inImage.value(*name, -1);
    if (at < 0) {
      out << "missing  " << shown << ": in the folder, not in the image\n";
      ++found.missing;
      continue;
    }
    const ImageEntry &entry = image.files[at];
    matched[at] = true;
    const QByteArray content = readWholeFile(path, WholeFile::Regular, {}, {}, Held::InPlace);
    const QByteArrayView stored = contentOf(entry, read);
    QString why;
    if (gzip)
      why = gzipDifference(stored, content, shownName(entry.name, names), budget);
    else if (stored != content)
      why = "first difference at offset " + QString::number(firstDifference(stored, content)) +
            sizesApart(stored.size(), content.size());
    if (why.isEmpty()) continue;
    ++found.different;
    out << "differs  " << shown << ": " << why << '\n';
  }
  for (qsizetype i = 0; i < image.files.size(); ++i) {
    if (matched[i]) continue;
    if (manifest && i == manifest->file) {
      found.ownManifest = true;
      if (const std::optional<QString> problem =
              manifestProblem(read, names, deviceVerdict(read))) {
        out << "differs  " << shownName(image.files[i].name, names) << ": "
            << manifestProblemText(*problem) << '\n';
        ++found.different;
      }
      continue;
    }
    const bool again = inImage.value(image.files[i].name) != i;
    out << "extra    " << shownName(image.files[i].name, names)
        << (again ? ": in the image a second time\n" : ": in the image, not in the folder\n");
    ++found.extra;
  }
  out.flush();
  return found;
}

// "127.0.0.1:45011" is no folder here, and most likely a server typed without its scheme.
void hintAtServer(OptionReader &read, const QString &argument) {
  struct stat st;
  if (statPath(argument, st) || errno != ENOENT) return;
  const Parsed<HostPort> address = splitHostPort(argument);
  if (!address || !address->port || !readPortValue(*address->port)) return;
  read.fail(shownPath(argument) + ": no such folder; a web server is written http://" + argument +
            "/");
}

const CommandArguments kVerifyArguments{
    {"IMAGE",
     "The web image or device dump; - reads it from standard "
     "input."},
    {"DIR|URL",
     "The folder the image should hold, or the device's web server "
     "(http://HOST[:PORT]/) that should serve it."},
};

const CommandOptions kVerifyOptions =
    imageReadingOptions() +
    CommandOptions{
        excludeOption(),
        keyOption("Also check the image's signature as a device that holds the public key "
                  "FILE.pub checks it (see 'webup key'): it fails when the image is not signed, "
                  "is signed by another key, or has changed since. Repeatable: any key given "
                  "will do, as on a device that holds several."),
        {"timeout",
         "With a URL: give a file up when the server sends nothing for MS "
         "milliseconds (default 5000).",
         "MS", "5000"},
        {"max-time",
         "With a URL: the whole verify takes at most MS milliseconds (default "
         "60000); a server that drips its answers is given up then.",
         "MS", "60000"},
    };

struct VerifyRequest {
  QString image;       // or "-"
  QString folderText;  // as typed
  QByteArray folder;
  ImageReading reading;
  QList<QByteArray> excludes;
  QList<PublicKey> keys;
};

std::optional<VerifyRequest> parseVerify(OptionReader &read) {
  VerifyRequest request;
  const QStringList positional = read.positional();
  if (positional.size() != 2) read.refuse("give an image file and a folder");
  request.reading = imageReadingFrom(read);
  request.excludes = excludesFrom(read);
  if (read.isSet("timeout")) read.refuse("--timeout goes with a URL, not a folder");
  if (read.isSet("max-time")) read.refuse("--max-time goes with a URL, not a folder");
  if (read.ok()) hintAtServer(read, positional[1]);
  if (const auto folder = read.ok() ? folderFrom(read, positional[1]) : std::nullopt)
    request.folder = *folder;
  request.keys = keysFrom(read);
  if (!read.ok()) return std::nullopt;
  request.image = positional[0];
  request.folderText = positional[1];
  return request;
}

int runVerify(OptionReader &read) {
  const std::optional<VerifyRequest> request = parseVerify(read);
  if (!request) return read.code();
  const std::optional<ImageFile> image = imageFrom(read, request->image, request->reading);
  if (!image) return read.code();
  CommandIo &io = read.io();
  noteAfterImage(io, kCommand, *image);
  if (const std::optional<QString> line = manifestLine(imageManifest(*image)))
    io.out << *line << '\n';
  const QString imageName = request->image == "-" ? QString("standard input") : request->image;
  const std::optional<QString> refusedSignature =
      checkGivenKeys(imageName, *image, request->keys, io.out);

  TFileListInfo info;
  ScanFolder(request->folder, info);
  if (request->image != "-") leaveOut(info, pathBytes(request->image));  // as pack does
  leaveOutMatching(info, request->folder, request->excludes);
  const Mismatches found = compare(*image, request->folder, info, request->reading.names, io.out);
  // Files that match do not make up for a signature a device refuses: both are said.
  if (found.total() == 0 && refusedSignature) return failure(io, kCommand, *refusedSignature);
  if (refusedSignature) io.err << errorLine(kCommand, *refusedSignature) << '\n';
  if (found.total() == 0) {
    const qsizetype files = image->contents.files.size() - found.ownManifest;
    io.out << imageName << " matches " << request->folderText << ": " << counted(files, "file")
           << (found.ownManifest ? ", and a manifest that lists them\n" : "\n");
    return ExitOk;
  }
  return failure(io, kCommand,
                 QStringLiteral("%1 does not match %2: %3 missing, %4 extra, %5 different")
                     .arg(imageName, request->folderText, QString::number(found.missing),
                          QString::number(found.extra), QString::number(found.different)));
}

// The second argument names a web server ("http://..."), not a folder: the network's work.
bool talksToServer(const QCommandLineParser &parsed) {
  return parsed.positionalArguments().value(1).contains("://");
}
}  // namespace

extern const Command verifyCommand{
    "verify",
    "compare a web image with a folder or a web server",
    talksToServer,
    "IMAGE|- DIR [--start HEX] [--dump] [--names gbk|utf-8] [--exclude GLOB]...\n"
    "       [--key FILE.pub]...\n"
    "       webup verify IMAGE|- http://HOST[:PORT]/ [--start HEX] [--dump] [--timeout MS] "
    "[--max-time MS]\n"
    "       [--key FILE.pub]...",
    "Compares a web image, or a dump read back from a device, with a folder: names the\n"
    "files missing from the image, the extra ones and those that differ (with the first\n"
    "offset where they do). Exits 0 when they match, 1 when they don't or the image is\n"
    "damaged, 2 on bad usage.\n"
    "A page the image stores gzip-compressed, as NAME.gz, is compared inflated with the\n"
    "folder's NAME.\n"
    "An image that holds a manifest (/webimg.json) has its version named first. Where\n"
    "the folder holds no webimg.json, the manifest is not an extra file: it differs only\n"
    "when it does not match the image's files, as a device checking it would find.\n"
    "With --key FILE.pub, a folder or a URL alike, the image's signature is checked too,\n"
    "as a device holding those keys checks it: \"signed by ID: its signature matches a\n"
    "key given\" comes after the version; an image that is not signed, is signed by\n"
    "another key, or whose manifest changed after signing fails (exit 1), saying which.\n"
    "Given the address of a web server instead of a folder, asks it for every file of the\n"
    "image, a few at a time, and compares what it serves byte for byte, and its\n"
    "Content-Length: what a browser would get from the device. Exits 0 when every file\n"
    "is served as the image holds it, 1 when one is not or the server cannot be reached.\n"
    "A page stored as NAME.gz is asked for as NAME with Accept-Encoding: gzip, and must\n"
    "come as stored, with Content-Encoding: gzip.",
    {"webup verify 1.bin site", "webup verify dump.bin site --start 10000 --dump",
     "webup verify 1.bin site --exclude '*.map'", "webup verify 1.bin http://192.168.0.1/",
     "webup verify 1.bin site --key ~/.webup/line3.pub"},
    kVerifyArguments,
    kVerifyOptions,
    runVerify,
};
