// webup pack: packs a folder into a web image (--dry-run: plans it).
#include <QFile>
#include <algorithm>
#include <cerrno>

#include "cli/options/image_options.h"
#include "cli/options/option_reader.h"
#include "cli/options/project_options.h"
#include "cli/text/link_note.h"
#include "cli/text/manifest_text.h"
#include "cli/text/numbers.h"
#include "cli/text/output_text.h"
#include "cli/text/pack_plan_text.h"
#include "cli/text/save_text.h"
#include "cli/text/shown_text.h"
#include "cli/text/signature_text.h"
#include "cli/text/status_text.h"
#include "core/build.h"
#include "core/errno_text.h"
#include "core/errors.h"
#include "core/exclude.h"
#include "core/file_handle.h"
#include "core/image_formats.h"
#include "core/image_plan.h"
#include "core/manifest_writer.h"
#include "core/online_references.h"
#include "core/path_text.h"
#include "core/save_image.h"
#include "core/scan.h"
#include "core/stored_files.h"

namespace {
const QString kCommand = "pack";
// How many of the biggest files a too-large refusal lists.
constexpr qsizetype kLargestShown = 5;
// How many GBK-incapable names are listed before the rest become "and N more".
constexpr qsizetype kBadNamesShown = 5;

// Everything parsePack reads from the command line, used afterwards by runPack, dryRun and pack.
struct PackRequest {
  QString folderText;  // as typed
  // The folder as folderFrom gives it, which is used to scan; folderText is only for messages.
  QByteArray folder;
  // Both stay 0 when reading failed, and then parsePack returns nothing anyway.
  quint32 start = 0, max = 0;
  NameEncoding names = NameEncoding::Gbk;
  QList<QByteArray> excludes;
  QString output;
  ImageFormat format = ImageFormat::Binary;
  // toStandardOutput holds only for "-o -" without --dry-run.
  bool toStandardOutput = false, dryRun = false, json = false, verbose = false, gzip = false;
  bool offline = false;
  QString projectFile;  // the webup.json whose settings the command line took, if any
  std::optional<ManifestFields> manifest;  // with --manifest, --version, --compatible or --sign
};

// A file of the folder under the manifest's name is packed as any file, but a device's kit takes
// it for the manifest: said before anyone flashes it.
void sayManifestName(const StoredFiles &stored, CommandIo &io) {
  // One note for each stored file that isManifestName matches. This is called only when no
  // manifest is being added.
  for (const StoredFile &file : stored.files)
    if (isManifestName(file.name))
      note(io, kCommand,
           shownPath(file.path) +
               " is packed as it is, yet a device's kit reads that file as the image's manifest "
               "and refuses the image unless it is one; rename it, or leave it out with "
               "--exclude '/webimg.json' and pack with --manifest");
}

// What the image stores of each file: named, with --gzip compressed, with --manifest the
// manifest added, once for the plan and the pack alike.
StoredFiles stored(const PackRequest &request, const TFileListInfo &info, CommandIo &io) {
  // The user's cache holds the members of earlier packs: an unchanged site packs again at once.
  StoredFiles files = storedFiles(request.folder, info, request.names,
                                  GzipOptions{.on = request.gzip, .onDisk = request.gzip});
  if (!request.manifest) {
    sayManifestName(files, io);
    return files;
  }
  // The start address goes with the files because the manifest records it.
  return withManifest(std::move(files), info, request.start, *request.manifest);
}

// Every name GBK cannot hold, not only the first: fixing them one run at a time is tedious.
QString badNames(const QByteArray &folder, const TFileListInfo &info) {
  QStringList shown;
  qsizetype bad = 0;
  for (const QByteArray &path : info.FileList) {
    // storedName gives nothing when the path cannot be stored in GBK.
    if (storedName(folder, path, NameEncoding::Gbk)) continue;
    if (++bad <= kBadNamesShown) shown << shownPath(path);
  }
  // With 7 bad names, 5 are shown, and the fifth becomes "NAME and 2 more".
  if (bad > kBadNamesShown)
    shown.last() += QStringLiteral(" and %1 more").arg(grouped(bad - kBadNamesShown));
  const QString head =
      bad == 1 ? statusText("lang_BadName")
               : QStringLiteral("%1 file names cannot be stored in GBK: ").arg(grouped(bad));
  return head + shown.join(", ") +
         (bad == 1 ? "; --names utf-8 stores it as it is named on disk"
                   : "; --names utf-8 stores them as they are named on disk");
}

// The refusals that pack and its dry run share; TooLarge has its own words.
int refused(CommandIo &io, PackOutcome outcome, const QString &detail, const PackRequest &request,
            const TFileListInfo &info) {
  // A GBK name failure lists every bad name. With utf-8, or for any other outcome, the shared
  // refusal text is used instead.
  if (outcome == PackOutcome::BadName && request.names == NameEncoding::Gbk)
    return failure(io, kCommand, badNames(request.folder, info));
  return failure(io, kCommand, packRefusalText(outcome, detail, request.folderText));
}

// The size is over: say by how much, and which files take the most room, since those are what a
// user cuts.
int tooLarge(CommandIo &io, const StoredFiles &stored, quint64 length, quint32 max,
             NameEncoding names) {
  io.err << errorLine(kCommand, tooLargeText(length, max)) << '\n';
  // From the sizes the scan saw, asking the disk nothing; a file it saw no size of (gone since)
  // leaves the list out: the first line has said what matters.
  const bool sized = std::all_of(stored.files.cbegin(), stored.files.cend(),
                                 [](const StoredFile &file) { return file.size() >= 0; });
  if (sized) {
    io.err << "Largest files:\n";
    // Start 0, since only the sizes rank the files. Each size is right-justified to 10 columns,
    // followed by the stored name and its gzip note.
    for (const PlannedFile &file : largestFiles(planStored(stored, 0), kLargestShown))
      io.err << QString::number(file.size).rightJustified(10) << "  " << shownName(file.name, names)
             << gzipNote(file.gzip, file.rawSize) << '\n';
  }
  io.err.flush();
  return ExitFailed;
}

int writeToStandardOutput(CommandIo &io, const QByteArray &image) {
  // Anything already buffered in io.out goes out before the image bytes, so it cannot end up
  // inside them.
  io.out.flush();
  // The standard output itself, written whole even when a parent made it non-blocking.
  if (const auto *file = qobject_cast<QFile *>(io.binOut); file && file->handle() >= 0) {
    if (writeAll(file->handle(), image)) return ExitOk;
    return failure(io, kCommand, "cannot write the image to standard output: " + errnoText());
  }
  // Otherwise the device's write must take every byte. A short write, or having no device at all,
  // is a failure, and errorString is added only when there is a device.
  if (!io.binOut || io.binOut->write(image) != image.size())
    return failure(io, kCommand,
                   "cannot write the image to standard output" +
                       (io.binOut ? ": " + io.binOut->errorString() : QString()));
  return ExitOk;
}

const CommandArguments kPackArguments{
    {"DIR", "The folder whose files go into the image."},
};

// The option table is built from three parts joined with +, with the manifest options in the
// middle.
const CommandOptions kPackOptions =
    CommandOptions{
        startOption("Device address where the image will lie, hexadecimal: bare, "
                    "after $ or after 0x (10000, $10000, 0x10000)."),
        {"max",
         "Longest image accepted, in bytes, hexadecimal like --start: 20000 or 0x20000 "
         "is 128 KiB.",
         "HEX"},
        {{"o", "output"},
         "Where to save the image (default: 1.bin); - writes it to standard output.",
         "FILE",
         "1.bin"},
        {"format",
         "How to write the image: bin, its bytes (default); ihex, Intel HEX at the start "
         "address, for a programmer (default file 1.hex); c, a C99 source with the image as a "
         "const uint8_t array, for a firmware (default file 1.c).",
         "FORMAT", "bin"},
        namesOption(),
        excludeOption(),
        {"gzip",
         "Store each text file (HTML, CSS, JavaScript, JSON, SVG, ...) as NAME.gz, "
         "compressed with zopfli, when that is smaller; the device sends it with "
         "Content-Encoding: gzip."},
    } +
    manifestOptions() +
    CommandOptions{
        {"dry-run",
         "Write nothing: print each file's content address, size and stored name, "
         "then the totals and the room left under --max."},
        {"json", "With --dry-run: print the plan as one JSON object."},
        {{"v", "verbose"},
         "Name each file packed, each folder that holds none, and FILE when it lies under DIR "
         "(it is never packed)."},
        {"offline",
         "Refuse the image when a page loads a script, a style or a font from the internet "
         "(http:, https: or //), which a device on a closed LAN cannot reach; without it each "
         "such reference is a note."},
        noProjectOption(),
    };

// Every check only marks the reader as failed and reading goes on. The nullopt at the end stands
// for any refusal made along the way.
std::optional<PackRequest> parsePack(OptionReader &read, CommandIo &io) {
  PackRequest request;
  const QStringList positional = read.positional();
  if (positional.isEmpty())
    read.refuse("give the folder to pack, or pack where a webup.json (see 'webup init') names it");
  if (positional.size() > 1) read.refuse("give exactly one folder");
  read.require("start");
  read.require("max");
  request.dryRun = read.isSet("dry-run");
  request.json = read.isSet("json");
  if (request.json && !request.dryRun) read.refuse("--json goes with --dry-run");
  // The value_or(0) calls only matter on a failed read, where the request is dropped anyway.
  request.start = packStartFrom(read).value_or(0);
  request.max = read.hex("max").value_or(0);
  request.names = read.names();
  request.excludes = excludesFrom(read);
  const QString format = read.text("format");
  // "bin" leaves the default Binary format; anything outside bin, ihex and c is refused.
  if (format == "ihex")
    request.format = ImageFormat::IntelHex;
  else if (format == "c")
    request.format = ImageFormat::CSource;
  else if (format != "bin")
    read.refuse("--format must be bin, ihex or c, not '" + format + "'");
  request.output = read.text("output");
  // Without -o, the file name follows the format: ihex becomes 1.hex, c becomes 1.c, and bin keeps
  // the option's default 1.bin.
  if (!read.isSet("output") && request.format != ImageFormat::Binary)
    request.output = request.format == ImageFormat::IntelHex ? "1.hex" : "1.c";
  // A dry run writes nothing, so "-" never sends its output to standard output.
  request.toStandardOutput = request.output == "-" && !request.dryRun;
  // Only a binary image is kept off a terminal; Intel HEX and C source are text.
  if (read.ok() && request.toStandardOutput && io.outIsTerminal &&
      request.format == ImageFormat::Binary)
    read.fail("not writing a binary image to a terminal: redirect it, or give -o FILE");
  // positional[0] is read only when the reader is still fine, which after the checks above means
  // exactly one argument was given.
  if (read.ok()) request.folderText = positional[0];
  if (const auto folder = folderFrom(read, request.folderText)) request.folder = *folder;
  request.verbose = read.isSet("verbose");
  request.gzip = read.isSet("gzip");
  request.offline = read.isSet("offline");
  request.projectFile = read.projectFile();
  request.manifest = manifestFrom(read);
  if (!read.ok()) return std::nullopt;
  return request;
}

// With -v: what is left out, so that nobody wonders where a file went.
void sayLeftOut(const PackRequest &request, const TFileListInfo &info,
                const std::optional<QByteArray> &ownOutput, QTextStream &say) {
  // Paths in info are full paths under the folder. mid(base.size()) takes the part after the
  // folder, and that part is shown after the folder as typed: folderText "site" with output
  // "site/1.bin" prints "site/1.bin: the output file; not packed".
  const QByteArray base = folderWithSlash(request.folder);
  const QString shown = escapedText(
      shownPath(request.folderText.endsWith('/') ? request.folderText : request.folderText + '/'));
  if (ownOutput)
    say << shown << shownName(ownOutput->mid(base.size()), NameEncoding::Utf8)
        << ": the output file; not packed\n";
  for (const QByteArray &empty : info.EmptyFolders)
    say << shown << shownName(empty.mid(base.size()), NameEncoding::Utf8)
        << ": holds no files; nothing is packed for it\n";
  say.flush();
}

// Nothing removes what a killed save left behind; the user can, once told.
void sayStaleTemporaries(const TFileListInfo &info, CommandIo &io) {
  // One note for each leftover from an interrupted save, with the rm command already quoted for
  // the shell.
  for (const QByteArray &path : info.StaleTemporaries)
    note(
        io, kCommand,
        QStringLiteral("%1 is left from a save that was stopped; not packed. Remove it: rm -- '%1'")
            .arg(shownPath(path)));
}

// A pattern that --exclude reads as this very name: the glob's own characters escaped, then
// quoted for the shell.
QString excludeArgument(const QByteArray &name) {
  QString glob;
  for (const QChar c : shownPath(name)) {
    if (c == '*' || c == '?' || c == '[' || c == '\\') glob += '\\';
    glob += c;
  }
  return "--exclude '" + glob.replace("'", "'\\''") + "/*'";
}

// Version control's folder is packed as every file is, which is rarely what was meant: said once,
// with the option that leaves it out.
void sayVersionControl(const PackRequest &request, const TFileListInfo &info, CommandIo &io) {
  const QList<VersionControlFolder> folders = versionControlFolders(info, request.folder);
  if (folders.isEmpty()) return;
  QStringList names, options;
  qsizetype files = 0;
  for (const VersionControlFolder &folder : folders) {
    names << shownPath(folder.name);
    options << excludeArgument(folder.name);
    files += folder.files;
  }
  const bool one = folders.size() == 1;
  // Two or more names read as "A, B and C".
  const QString which =
      one ? names[0] : names.mid(0, names.size() - 1).join(", ") + " and " + names.last();
  // Every word agrees with the counts: one folder "holds" and "its" files, one file "is" and "it";
  // otherwise "hold", "their", "are" and "them".
  note(io, kCommand,
       QStringLiteral("%1 %2 version control's own files: %3 %4 packed, as every file is; %5 "
                      "leaves %6 out")
           .arg(which, one ? "holds" : "hold", (one ? "its " : "their ") + counted(files, "file"),
                files == 1 ? "is" : "are", options.join(' '), files == 1 ? "it" : "them"));
}

// Packed faithfully, yet not served to a browser: said before anyone flashes it.
void sayUnreachableNames(const PackRequest &request, const QList<QByteArray> &storedNames,
                         CommandIo &io) {
  // unreachableNamesNote gives a note only when some stored name is affected.
  if (const auto unreached = unreachableNamesNote(storedNames, request.names))
    note(io, kCommand, *unreached);
}

// Pages that load from the internet break on a closed LAN: each reference a note, or with
// --offline the refusal.
int sayOnlineReferences(const PackRequest &request, const TFileListInfo &info, CommandIo &io) {
  // Notes are printed even under --offline, so every reference is named before the refusal. mid(1)
  // drops the name's first character.
  const QList<FileReference> found = onlineReferencesIn(request.folder, info);
  for (const FileReference &each : found)
    note(io, kCommand,
         QStringLiteral("%1:%2: %3 needs the internet, which a device on a closed LAN cannot reach")
             .arg(escapedText(QString::fromUtf8(each.name.mid(1))))
             .arg(each.reference.line)
             .arg(escapedText(each.reference.url)));
  // 0 lets runPack go on: either --offline is not set, or nothing was found.
  if (!request.offline || found.isEmpty()) return ExitOk;
  const QString what =
      found.size() == 1
          ? QStringLiteral("a page needs the internet; store what it loads")
          : counted(found.size(), "reference") + " need the internet; store what they load";
  return failure(io, kCommand, "--offline: " + what + " in the folder");
}

int dryRun(const PackRequest &request, const TFileListInfo &info, CommandIo &io) {
  // The plan uses the real start address, so the printed addresses are the ones the image would
  // have.
  const ImagePlan plan = planStored(stored(request, info, io), request.start);
  if (plan.outcome != PackOutcome::Packed)
    return refused(io, plan.outcome, plan.detail, request, info);
  if (const auto problem = startProblem(request.start, plan.length))
    return failure(io, kCommand, *problem);
  QList<QByteArray> storedNames;
  for (const PlannedFile &file : plan.files) storedNames << file.name;
  sayUnreachableNames(request, storedNames, io);
  if (request.json)
    printPlanJson(plan, request.max, request.names, io.out);
  else
    printPlan(plan, request.max, request.names, io.out);
  io.out.flush();
  // The plan is printed even when it is too long, so a user sees what to cut before the refusal
  // line.
  if (plan.length <= request.max) return ExitOk;
  return failure(io, kCommand, tooLargeText(plan.length, request.max));
}

int pack(const PackRequest &request, const TFileListInfo &info, CommandIo &io, QTextStream &say) {
  // Computed once and used for the packing, the too-large list and the -v lines.
  const StoredFiles files = stored(request, info, io);
  const PackResult result = packStored(files, info, request.start, request.max);
  if (result.outcome == PackOutcome::TooLarge)
    return tooLarge(io, files, result.length, request.max, request.names);
  if (result.outcome != PackOutcome::Packed)
    return refused(io, result.outcome, result.detail, request, info);
  // Checked only after packing, since it needs the final length.
  if (const auto problem = startProblem(request.start, result.length))
    return failure(io, kCommand, *problem);

  const QByteArray written =
      request.format == ImageFormat::IntelHex  ? intelHex(result.image, request.start)
      : request.format == ImageFormat::CSource ? cSource(result.image, request.start)
                                               : result.image;
  if (request.toStandardOutput) {
    // A nonzero result is a failure that has already been reported, and it becomes the exit code.
    if (const int failed = writeToStandardOutput(io, written)) return failed;
  } else {
    try {
      // A SaveError becomes a refusal line, and no summary is printed.
      saveImage(request.output, written);
    } catch (const SaveError &error) {
      return failure(io, kCommand, saveProblem(error));
    }
  }
  QList<QByteArray> storedNames;
  for (const StoredFile &file : files.files) storedNames << file.name;
  if (request.verbose)
    for (const StoredFile &file : files.files)
      say << shownName(file.name, request.names)
          << (request.gzip ? "  " + storedSizeText(file) : QString()) << '\n';
  sayUnreachableNames(request, storedNames, io);
  // The count is of the scanned files, so an added manifest is mentioned separately and not
  // counted here.
  say << "packed " << counted(info.FileList.size(), "file");
  if (request.manifest)
    say << " and a manifest ("
        << manifestFieldsText(request.manifest->version, request.manifest->compatible)
        << (request.manifest->signer
                ? ", " + signedText(keyId(request.manifest->signer->publicKey()))
                : QString())
        << ")";
  say << " into "
      << (request.toStandardOutput ? QString("standard output") : escapedText(request.output))
      << ": " << counted(result.length, "byte");
  if (request.gzip) say << "; " << gzipSavedText(files);
  say << "\n";
  say.flush();
  return ExitOk;
}

// The order matters: the scan, then the output file, the excludes and the project file are taken
// out, and only then are the notes made and the plan or pack built. This way each check sees only
// files that would actually be packed.
int runPack(OptionReader &read) {
  const std::optional<PackRequest> request = parsePack(read, read.io());
  if (!request) return read.code();
  CommandIo &io = read.io();
  // With the image on standard output, everything else goes to stderr.
  QTextStream &say = request->toStandardOutput ? io.err : io.out;
  TFileListInfo info;
  ScanFolder(request->folder, info);
  const std::optional<QByteArray> ownOutput =
      request->toStandardOutput ? std::nullopt : leaveOut(info, pathBytes(request->output));
  leaveOutMatching(info, request->folder, request->excludes);
  if (!request->projectFile.isEmpty()) leaveOut(info, pathBytes(request->projectFile));
  // A --offline refusal ends the run before anything is planned or written.
  if (const int refused = sayOnlineReferences(*request, info, io)) return refused;
  sayStaleTemporaries(info, io);
  sayVersionControl(*request, info, io);
  if (request->verbose) sayLeftOut(*request, info, ownOutput, say);
  return request->dryRun ? dryRun(*request, info, io) : pack(*request, info, io, say);
}
}  // namespace

// The command's entry: its name, one-line summary, usage, long help and examples, then its
// arguments, options and run function.
extern const Command packCommand{
    "pack",
    "pack a folder into a web image (--dry-run: plan it)",
    nullptr,
    "[DIR] --start HEX --max HEX [-o FILE|-] [--format bin|ihex|c]\n"
    "                  [--names gbk|utf-8] [--exclude GLOB]... [--gzip] [--manifest]\n"
    "                  [--version TEXT] [--compatible TEXT] [--sign FILE]\n"
    "                  [--dry-run [--json]] [-v] [--offline] [--no-project]",
    "Packs every file under DIR into one web image laid out for the start address and\n"
    "saves it. Refused, leaving FILE as it was, when the image is longer than --max.\n"
    "--manifest (implied by --version and --compatible) adds /webimg.json as the last\n"
    "file: the start address, the version, the device it is for and the stored name,\n"
    "size and SHA-256 of every other file, which a device's kit checks before it\n"
    "switches. It counts against --max as any file; a folder that holds webimg.json at\n"
    "its top is then refused, and without it packed with a note.\n"
    "--sign FILE (implies --manifest) closes the manifest with the Ed25519 signature of\n"
    "its other bytes by the private key FILE (made by 'webup key new'): the start\n"
    "address, the version and every file's hash. The key is read first; one that others\n"
    "may read is refused, and nothing is written. The key itself is never printed.\n"
    "A project file, webup.json in DIR or the nearest folder above it (or above the\n"
    "current folder when DIR is not given), gives the options the command line leaves\n"
    "out, and DIR itself; 'webup init' writes one, and it is never packed.\n"
    "Exits 0 when packed (or, with --dry-run, when it would fit), 1 when refused or\n"
    "failed, 2 on bad usage.",
    {"webup pack site --start 10000 --max 20800          # saves 1.bin",
     "webup pack site --start 0x10000 --max 0x10800 --dry-run",
     "webup pack site --start 10000 --max 20800 --exclude '*.map' --exclude '/.git/*'",
     "webup pack site --start 10000 --max 20800 --gzip --dry-run",
     "webup pack site --start 10000 --max 20800 --version 1.4.2 --compatible acme-x1",
     "webup pack site --start 10000 --max 20800 --version 1.4.2 --sign ~/.webup/line3",
     "webup pack site --start 10000 --max 20800 -o - | ssh bench 'cat > 1.bin'",
     "webup pack                                          # as ./webup.json says"},
    kPackArguments,
    kPackOptions,
    runPack,
    ExitFailed,
    {"folder", "start", "max", "names", "gzip", "exclude", "version", "compatible", "counter",
     "retire", "sign"},
};
