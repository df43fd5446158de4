// webup pack DIR --start HEX --max HEX [-o FILE] [--names gbk|utf-8]
#include <QFile>

#include "cli/command_line.h"
#include "cli/image_options.h"
#include "cli/status_text.h"
#include "core/build.h"
#include "core/errors.h"
#include "core/save_image.h"
#include "core/scan.h"

namespace {
// The folder as a folder picker gives it: trimmed, no trailing "/" unless it is the root, so
// that "site", "site/" and " site " all store the names as /index.htm.
QByteArray pickedFolder(const QString &argument) {
  QByteArray folder = normalizeFolder(QFile::encodeName(argument));
  if (folder.size() > 1) folder.chop(1);
  return folder;
}
}  // namespace

int runPack(const QStringList &args, CommandIo &io) {
  const QString command = "pack";
  QCommandLineParser parser;
  parser.addPositionalArgument("DIR", "The folder whose files go into the image.");
  parser.addOption(startOption("Device address where the image will lie, hexadecimal."));
  parser.addOption({"max", "Longest image accepted, in bytes, hexadecimal.", "HEX"});
  parser.addOption({{"o", "output"}, "Where to save the image (default: 1.bin).", "FILE", "1.bin"});
  parser.addOption(namesOption());
  if (auto done = parseCommandLine(
          parser, args, io, "DIR --start HEX --max HEX [-o FILE] [--names gbk|utf-8]",
          "Packs every file under DIR into one web image laid out for the start address and\n"
          "saves it. Refused, leaving FILE as it was, when the image is longer than --max."))
    return *done;

  const QStringList positional = parser.positionalArguments();
  if (positional.size() != 1) return usageError(io, command, "give exactly one folder");
  if (!parser.isSet("start")) return usageError(io, command, "--start is missing");
  if (!parser.isSet("max")) return usageError(io, command, "--max is missing");
  int code = ExitOk;
  const auto start = hexFrom(parser.value("start"), io, command, code);
  if (!start) return code;
  const auto max = hexFrom(parser.value("max"), io, command, code);
  if (!max) return code;
  const auto names = namesFrom(parser, io, command, code);
  if (!names) return code;
  const QByteArray folder = pickedFolder(positional[0]);
  if (folder.isEmpty()) return usageError(io, command, "the folder name is empty");
  const QString output = parser.value("output");

  try {
    TFileListInfo info;
    ScanFolder(folder, info);
    const PackResult result = packImage(folder, info, *start, *max, *names);
    switch (result.outcome) {
      case PackOutcome::Packed:
        break;
      case PackOutcome::NoFiles:
        return failure(io, command, "no files to pack under '" + positional[0] + "'");
      case PackOutcome::TooLarge:
        return failure(io, command,
                       statusText(result.statusKey()) +
                           QStringLiteral(" (the image is %1 bytes, the maximum %2)")
                               .arg(result.length)
                               .arg(*max));
      default:
        return failure(io, command, statusText(result.statusKey()) + result.detail);
    }
    saveImage(output, result.image);
    io.out << "packed " << info.FileList.size() << " files into " << output << ": " << result.length
           << " bytes\n";
    return ExitOk;
  } catch (const WebupError &error) {
    return failure(io, command, error.message());
  }
}
