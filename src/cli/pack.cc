// webup pack DIR --start HEX --max HEX [-o FILE|-] [--names gbk|utf-8] [--dry-run [--json]]
//            [-v]
#include <QFile>

#include "cli/command_line.h"
#include "cli/image_options.h"
#include "cli/output_text.h"
#include "cli/pack_plan_text.h"
#include "cli/status_text.h"
#include "core/build.h"
#include "core/empty_folders.h"
#include "core/errors.h"
#include "core/image_plan.h"
#include "core/save_image.h"
#include "core/scan.h"

namespace {
const QString kCommand = "pack";
// How many of the largest files a too-large refusal lists.
constexpr qsizetype kLargestShown = 5;

// The refusals that pack and its dry run share; TooLarge has its own words.
int refused(CommandIo &io, PackOutcome outcome, const QString &detail, const QString &folder) {
  // An empty folder gets its own words. Any other outcome is worded by the status text of a
  // PackResult that carries only that outcome, followed by the detail.
  if (outcome == PackOutcome::NoFiles)
    return failure(io, kCommand, "no files to pack under '" + folder + "'");
  PackResult result;
  result.outcome = outcome;
  return failure(io, kCommand, statusText(result.statusKey()) + detail);
}

// The size is over: say by how much, and which files take the most room, since those are what a
// user cuts.
int tooLarge(CommandIo &io, const QByteArray &folder, const TFileListInfo &info, quint64 length,
             quint32 max, NameEncoding names) {
  io.err << "webup pack: " << tooLargeText(length, max) << '\n';
  try {
    // Only the sizes and names of the plan are used here, so start 0 is enough.
    const QList<PlannedFile> largest =
        largestFiles(planImage(folder, info, 0, names), kLargestShown);
    io.err << "Largest files:\n";
    // Sizes are right-justified to ten columns so that the names line up.
    for (const PlannedFile &file : largest)
      io.err << QString::number(file.size).rightJustified(10) << "  "
             << displayName(file.name, names) << '\n';
  } catch (const WebupError &) {
    // A file that vanished since the scan: the first line has said what matters.
  }
  io.err.flush();
  return ExitFailed;
}

int writeToStandardOutput(CommandIo &io, const QByteArray &image) {
  // Flushed first, so that text already queued on io.out goes out before the image bytes.
  io.out.flush();
  // A missing binary stream and a short write both fail; the stream's error string is added only
  // when a stream exists.
  if (!io.binOut || io.binOut->write(image) != image.size())
    return failure(io, kCommand,
                   "cannot write the image to standard output" +
                       (io.binOut ? ": " + io.binOut->errorString() : QString()));
  return ExitOk;
}
}  // namespace

int runPack(const QStringList &args, CommandIo &io) {
  const QString &command = kCommand;
  QCommandLineParser parser;
  parser.addPositionalArgument("DIR", "The folder whose files go into the image.");
  parser.addOption(
      startOption("Device address where the image will lie, hexadecimal: bare, "
                  "after $ or after 0x (10000, $10000, 0x10000)."));
  parser.addOption({"max", "Longest image accepted, in bytes, hexadecimal like --start.", "HEX"});
  parser.addOption({{"o", "output"},
                    "Where to save the image (default: 1.bin); - writes it to standard output.",
                    "FILE",
                    "1.bin"});
  parser.addOption(namesOption());
  parser.addOption({"dry-run",
                    "Write nothing: print each file's content address, size and stored name, "
                    "then the totals and the room left under --max."});
  parser.addOption({"json", "With --dry-run: print the plan as one JSON object."});
  parser.addOption(
      {{"v", "verbose"},
       "Name each file packed, each folder that holds none, and FILE when it lies under DIR "
       "(it is never packed)."});
  // Help and bad usage end the command here with the code returned.
  if (auto done = parseCommandLine(
          parser, args, io,
          "DIR --start HEX --max HEX [-o FILE|-] [--names gbk|utf-8]\n"
          "                  [--dry-run [--json]] [-v]",
          "Packs every file under DIR into one web image laid out for the start address and\n"
          "saves it. Refused, leaving FILE as it was, when the image is longer than --max.\n"
          "Exits 0 when packed (or, with --dry-run, when it would fit), 1 when refused or\n"
          "failed, 2 on bad usage."))
    return *done;

  const QStringList positional = parser.positionalArguments();
  // The checks run in this order, and the first missing piece is the one reported; each is bad
  // usage (exit 2).
  if (positional.size() != 1) return usageError(io, command, "give exactly one folder");
  if (!parser.isSet("start")) return usageError(io, command, "--start is missing");
  if (!parser.isSet("max")) return usageError(io, command, "--max is missing");
  const bool dryRun = parser.isSet("dry-run");
  if (parser.isSet("json") && !dryRun) return usageError(io, command, "--json goes with --dry-run");
  int code = ExitOk;
  // hexOption stores the exit code in code when it refuses, and that code is returned.
  const auto start = hexOption(parser, "start", io, command, code);
  if (!start) return code;
  const auto max = hexOption(parser, "max", io, command, code);
  if (!max) return code;
  const auto names = namesFrom(parser, io, command, code);
  if (!names) return code;
  const QString output = parser.value("output");
  // With --dry-run, "-o -" writes nothing, so the terminal check below is skipped.
  const bool toStandardOutput = output == "-" && !dryRun;
  // Refusing to send binary to a terminal is a failure (exit 1), not bad usage.
  if (toStandardOutput && io.outIsTerminal)
    return failure(io, command,
                   "not writing a binary image to a terminal: redirect it, or give -o FILE");
  const auto folder = folderFrom(positional[0], io, command, code);
  if (!folder) return code;
  // With the image on standard output, everything else goes to stderr.
  QTextStream &say = toStandardOutput ? io.err : io.out;
  const bool verbose = parser.isSet("verbose");
  // A trailing slash is added for display, so "site" shows a file as "site/index.html".
  const QString shownFolder = positional[0].endsWith('/') ? positional[0] : positional[0] + '/';

  try {
    TFileListInfo info;
    ScanFolder(*folder, info);
    const std::optional<QByteArray> ownOutput =
        toStandardOutput ? std::nullopt : leaveOut(info, QFile::encodeName(output));
    if (verbose) {
      // Each path is cut at the length of the normalized folder, so a line shows only the part
      // below DIR.
      const QByteArray base = normalizeFolder(*folder);
      if (ownOutput)
        say << shownFolder << QFile::decodeName(ownOutput->mid(base.size()))
            << ": the output file; not packed\n";
      for (const QByteArray &empty : emptyFolders(base))
        say << shownFolder << QFile::decodeName(empty.mid(base.size()))
            << ": holds no files; nothing is packed for it\n";
      say.flush();
    }

    if (dryRun) {
      // The dry run plans at the real start address, so the addresses it prints match those of a
      // real pack.
      const ImagePlan plan = planImage(*folder, info, *start, *names);
      if (plan.outcome != PackOutcome::Packed)
        return refused(io, plan.outcome, plan.detail, positional[0]);
      if (parser.isSet("json"))
        printPlanJson(plan, *max, *names, io.out);
      else
        printPlan(plan, *max, *names, io.out);
      io.out.flush();
      // The plan is printed even when it is too long; the failure line then gives the length
      // against --max.
      if (plan.length <= *max) return ExitOk;
      return failure(io, command, tooLargeText(plan.length, *max));
    }

    // packImage compares the length with --max itself; TooLarge alone gets the report of the
    // largest files.
    const PackResult result = packImage(*folder, info, *start, *max, *names);
    if (result.outcome == PackOutcome::TooLarge)
      return tooLarge(io, *folder, info, result.length, *max, *names);
    if (result.outcome != PackOutcome::Packed)
      return refused(io, result.outcome, result.detail, positional[0]);

    if (toStandardOutput) {
      // writeToStandardOutput answers ExitOk, which is zero, on success, so only a failure code
      // returns here.
      if (const int failed = writeToStandardOutput(io, result.image)) return failed;
    } else {
      // This is reached only after every refusal above, so a refused pack leaves FILE as it was.
      saveImage(output, result.image);
    }
    if (verbose)
      for (const QByteArray &path : info.FileList)
        say << displayName(storedName(*folder, path, *names).value_or(path), *names) << '\n';
    // With the image on standard output, this summary goes to stderr, so that standard output
    // holds only the image bytes.
    say << "packed " << info.FileList.size() << " files into "
        << (toStandardOutput ? QString("standard output") : output) << ": " << result.length
        << " bytes\n";
    say.flush();
    return ExitOk;
  } catch (const WebupError &error) {
    // An error from scanning, planning, packing or saving ends the command as a failure (exit 1)
    // with its message.
    return failure(io, command, error.message());
  }
}
