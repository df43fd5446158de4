// webup extract: writes the files of a web image into a folder.
#include <QFile>
#include <QSet>

#include "cli/options/image_options.h"
#include "cli/options/option_reader.h"
#include "cli/text/error_line.h"
#include "cli/text/numbers.h"
#include "cli/text/shown_text.h"
#include "core/gzip_form.h"
#include "core/image_files.h"
#include "core/image_reader.h"
#include "core/path_text.h"
#include "core/tree_writer.h"

namespace {
const QString kCommand = "extract";
// Refusals listed one by one before the rest are only counted: with 25 refusals, 20 lines and then
// "and 5 more".
constexpr qsizetype kRefusalsShown = 20;

// Why a stored name cannot be written under the folder, or empty when it can.
QString whyUnsafe(const QByteArray &local) {
  // One leading '/' is dropped: "/index.html" is checked as "index.html", while "//etc" leaves
  // "/etc" and is refused as absolute.
  QByteArray rest = local.startsWith('/') ? local.mid(1) : local;
  if (rest.isEmpty()) return "it is empty";
  if (rest.startsWith('/')) return "it is an absolute path";
  // Splitting on '/' turns a doubled or trailing slash into an empty part, so "a//b" and "a/" are
  // both refused.
  for (const QByteArray &part : rest.split('/')) {
    if (part.isEmpty()) return "it has an empty path component";
    if (part == "..") return "it climbs out with \"..\"";
    if (part == ".") return "it has a \".\" component";
  }
  return {};
}

// What extract writes: the files at their paths below the folder, and the pages inflated for
// --gunzip, which the files' contents view.
struct Targets {
  // Each file's path below the folder and its content, which is a view into the image's bytes or
  // into inflated.
  QList<TreeFile> files;
  // Holds the inflated pages so that the views in files have bytes to point at for as long as
  // Targets lives.
  QList<QByteArray> inflated;
};

// The files of the image at their paths below the folder, with --gunzip a page stored
// gzip-compressed at its name without ".gz", inflated; nothing (after the reason on stderr)
// when a name is unsafe, two files would take one path or a page does not inflate.
std::optional<Targets> targets(const ImageFile &image, NameEncoding names, bool gunzipPages,
                               CommandIo &io) {
  Targets out;
  QList<TreeFile> &files = out.files;
  // One flag per file in the order of contents.files, so gzip[i] belongs to file i.
  const QList<bool> gzip = gzipForms(image.contents);
  // One budget for every page of the image, handed to each gunzip in turn.
  GunzipBudget budget;
  // paths holds each file's path below the folder, and folders holds each folder one of them
  // needs. Together they catch two files on one path, and a file where another needs a folder,
  // whichever of the two comes first.
  QSet<QByteArray> paths, folders;
  // Prints the refusal and returns nothing, so a single refusal ends targets with nothing planned.
  const auto refuse = [&](const QString &shown, const QString &why) {
    failure(io, kCommand, "refusing the stored name \"" + shown + "\": " + why);
    return std::nullopt;
  };
  for (qsizetype i = 0; i < image.contents.files.size(); ++i) {
    const ImageEntry &file = image.contents.files[i];
    const QString shown = shownName(file.name, names);
    const bool inflate = gunzipPages && gzip[i];
    const std::optional<QByteArray> local =
        localName(inflate ? askedName(image.contents, gzip, i) : file.name, names);
    const QString why = local ? whyUnsafe(*local) : QString("it does not decode");
    if (!why.isEmpty()) return refuse(shown, why);
    const QByteArray relative = local->startsWith('/') ? local->mid(1) : *local;
    if (paths.contains(relative) || folders.contains(relative))
      return refuse(shown, "another file of the image has the same path");
    // Records every folder on the path: "css/a/b.css" adds "css" and "css/a", and the file is
    // refused when either is already a file's path.
    for (qsizetype s = relative.indexOf('/'); s >= 0; s = relative.indexOf('/', s + 1)) {
      if (paths.contains(relative.left(s)))
        return refuse(shown, "a file of the image has the path of its folder");
      folders.insert(relative.left(s));
    }
    paths.insert(relative);
    QByteArrayView content = contentOf(file, image);
    // A page that does not inflate ends the whole extraction before anything is written.
    if (inflate) {
      Parsed<QByteArray> page = gunzip(content, budget);
      if (!page) {
        failure(io, kCommand,
                shown + " does not inflate: " + page.reason() + "; nothing was written");
        return std::nullopt;
      }
      out.inflated.append(*std::move(page));
      content = out.inflated.last();
    }
    files.append({relative, content});
  }
  return out;
}

struct ExtractRequest {
  QString image;   // or "-"
  QString folder;  // as typed
  ImageReading reading;
  bool force = false, verbose = false;
  bool gunzip = false;  // pages stored gzip-compressed written as they were
};

const CommandArguments kExtractArguments{
    {"IMAGE", "The web image file; - reads it from standard input."},
    {"DIR", "The folder to write the files into (made when missing)."},
};

const CommandOptions kExtractOptions =
    imageReadingOptions() +
    CommandOptions{
        {"force", "Replace files that already stand at a target."},
        {"gunzip",
         "Write a page stored gzip-compressed (NAME.gz) as NAME, inflated, as it "
         "was before packing."},
        {{"v", "verbose"}, "Name each file written."},
    };

std::optional<ExtractRequest> parseExtract(OptionReader &read) {
  ExtractRequest request;
  const QStringList positional = read.positional();
  if (positional.size() != 2) read.refuse("give an image file and a folder");
  request.reading = imageReadingFrom(read);
  request.force = read.isSet("force");
  request.verbose = read.isSet("verbose");
  request.gunzip = read.isSet("gunzip");
  if (!read.ok()) return std::nullopt;
  request.image = positional[0];
  request.folder = positional[1];
  return request;
}

// Every refusal, the first few of them named, then nothing written.
int refuseTree(const QStringList &refusals, CommandIo &io) {
  for (const QString &refusal : refusals.mid(0, kRefusalsShown))
    io.err << errorLine(kCommand, refusal) << '\n';
  if (refusals.size() > kRefusalsShown)
    io.err << errorLine(kCommand,
                        QStringLiteral("and %1 more").arg(refusals.size() - kRefusalsShown))
           << '\n';
  return failure(io, kCommand, "nothing was written");
}

int runExtract(OptionReader &read) {
  const std::optional<ExtractRequest> request = parseExtract(read);
  if (!request) return read.code();
  const std::optional<ImageFile> image = imageFrom(read, request->image, request->reading);
  if (!image) return read.code();
  CommandIo &io = read.io();
  noteAfterImage(io, kCommand, *image);
  const std::optional<Targets> planned =
      targets(*image, request->reading.names, request->gunzip, io);
  // targets has already said why on stderr.
  if (!planned) return ExitFailed;
  const QList<TreeFile> &files = planned->files;

  const QByteArray root = pathBytes(request->folder);
  // Every target is checked before the first write; any refusal means nothing is written.
  const QStringList refusals = treeRefusals(root, files, request->force);
  if (!refusals.isEmpty()) return refuseTree(refusals, io);
  const QString &folder = request->folder;
  // Adds one trailing '/' only when it is missing: "site" and "site/" both show as "site/".
  const QString shownRoot = escapedText(folder.endsWith('/') ? folder : folder + '/');
  writeTree(root, files, request->force, [&](const TreeFile &file) {
    // Each file is named by its path below the folder, read as UTF-8.
    if (request->verbose) io.out << shownRoot << shownName(file.path, NameEncoding::Utf8) << '\n';
  });
  io.out << "extracted " << counted(files.size(), "file") << " into " << escapedText(folder)
         << "\n";
  return ExitOk;
}
}  // namespace

// The row of webup extract. talks is nullptr, so it never needs Qt Network and runs through
// runExtract. With no failedCode given, refusals and failures exit 1, as the help says.
extern const Command extractCommand{
    "extract",
    "write the files of a web image into a folder",
    nullptr,
    "IMAGE|- DIR [--start HEX] [--dump] [--names gbk|utf-8] [--gunzip] [--force] [-v]",
    "Writes each file of a web image under DIR at its stored path. Every target is checked\n"
    "first, and nothing is written when a name would land outside DIR, a file already\n"
    "stands at a target (unless --force), or a symbolic link stands on a target's path.\n"
    "When a write fails, what was written is removed.\n"
    "A page stored gzip-compressed is written as stored (NAME.gz); with --gunzip as NAME,\n"
    "inflated, and nothing is written when a page does not inflate.\n"
    "Exits 0 when every file was written, 1 when nothing was (refused or failed), 2 on bad\n"
    "usage.",
    {"webup extract 1.bin site-back", "webup extract 1.bin site-back --force -v",
     "webup extract 1.bin site-back --gunzip"},
    kExtractArguments,
    kExtractOptions,
    runExtract,
};
