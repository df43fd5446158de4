// webup extract IMAGE|- DIR [--start HEX] [--dump] [--names gbk|utf-8] [--force] [-v]
#include <QFile>
#include <QSet>

#include "cli/options/image_options.h"
#include "cli/options/option_parser.h"
#include "cli/text/numbers.h"
#include "cli/text/shown_text.h"
#include "core/errors.h"
#include "core/image_files.h"
#include "core/image_reader.h"
#include "core/path_text.h"
#include "core/tree_writer.h"

namespace {
const QString kCommand = "extract";
constexpr qsizetype kRefusalsShown = 20;

// Why a stored name cannot be written under the folder, or empty when it can.
QString whyUnsafe(const QByteArray &local) {
  QByteArray rest = local.startsWith('/') ? local.mid(1) : local;
  if (rest.isEmpty()) return "it is empty";
  if (rest.startsWith('/')) return "it is an absolute path";
  for (const QByteArray &part : rest.split('/')) {
    if (part.isEmpty()) return "it has an empty path component";
    if (part == "..") return "it climbs out with \"..\"";
    if (part == ".") return "it has a \".\" component";
  }
  return {};
}

// The files of the image at their paths below the folder; nothing (after the reason on stderr)
// when a name is unsafe or two files would take one path.
std::optional<QList<TreeFile>> targets(const ImageFile &image, NameEncoding names, CommandIo &io,
                                       int &code) {
  QList<TreeFile> files;
  QSet<QByteArray> paths, folders;
  const auto refuse = [&](const QString &shown, const QString &why) {
    code = failure(io, kCommand, "refusing the stored name \"" + shown + "\": " + why);
    return std::nullopt;
  };
  for (const ImageEntry &file : image.contents.files) {
    const QString shown = shownName(file.name, names);
    const std::optional<QByteArray> local = localName(file.name, names);
    const QString why = local ? whyUnsafe(*local) : QString("it does not decode");
    if (!why.isEmpty()) return refuse(shown, why);
    const QByteArray relative = local->startsWith('/') ? local->mid(1) : *local;
    if (paths.contains(relative) || folders.contains(relative))
      return refuse(shown, "another file of the image has the same path");
    for (qsizetype s = relative.indexOf('/'); s >= 0; s = relative.indexOf('/', s + 1)) {
      if (paths.contains(relative.left(s)))
        return refuse(shown, "a file of the image has the path of its folder");
      folders.insert(relative.left(s));
    }
    paths.insert(relative);
    files.append({relative, contentOf(file, image)});
  }
  return files;
}
}  // namespace

int runExtract(const QStringList &args, CommandIo &io) {
  const QString &command = kCommand;
  QCommandLineParser parser;
  parser.addPositionalArgument("IMAGE", "The web image file; - reads it from standard input.");
  parser.addPositionalArgument("DIR", "The folder to write the files into (made when missing).");
  addImageReadingOptions(parser);
  parser.addOption({"force", "Replace files that already stand at a target."});
  parser.addOption({{"v", "verbose"}, "Name each file written."});
  if (auto done = parseCommandLine(
          parser, args, io, "IMAGE|- DIR [--start HEX] [--dump] [--names gbk|utf-8] [--force] [-v]",
          "Writes each file of a web image under DIR at its stored path. Every target is checked\n"
          "first, and nothing is written when a name would land outside DIR, a file already\n"
          "stands at a target (unless --force), or a symbolic link stands on a target's path.\n"
          "When a write fails, what was written is removed.\n"
          "Exits 0 when every file was written, 1 when nothing was (refused or failed), 2 on bad\n"
          "usage.",
          {"webup extract 1.bin site-back", "webup extract 1.bin site-back --force -v"}))
    return *done;

  OptionReader reader(parser, io, command);
  const QStringList positional = reader.positional();
  if (positional.size() != 2) reader.refuse("give an image file and a folder");
  const ImageReading reading = imageReadingFrom(reader);
  if (!reader.ok()) return reader.code();
  int code = ExitOk;
  const bool force = parser.isSet("force");

  const std::optional<ImageFile> read = imageFrom(reader, positional[0], reading);
  if (!read) return reader.code();
  noteAfterImage(io, command, *read);
  try {
    const std::optional<QList<TreeFile>> files = targets(*read, reading.names, io, code);
    if (!files) return code;

    const QByteArray root = pathBytes(positional[1]);
    const QStringList refusals = treeRefusals(root, *files, force);
    if (!refusals.isEmpty()) {
      for (const QString &refusal : refusals.mid(0, kRefusalsShown))
        io.err << errorLine(command, refusal) << '\n';
      if (refusals.size() > kRefusalsShown)
        io.err << errorLine(command,
                            QStringLiteral("and %1 more").arg(refusals.size() - kRefusalsShown))
               << '\n';
      return failure(io, command, "nothing was written");
    }
    const QString shownRoot =
        escapedText(positional[1].endsWith('/') ? positional[1] : positional[1] + '/');
    writeTree(root, *files, force, [&](const TreeFile &file) {
      if (parser.isSet("verbose"))
        io.out << shownRoot << shownName(file.path, NameEncoding::Utf8) << '\n';
    });
    io.out << "extracted " << counted(files->size(), "file") << " into "
           << escapedText(positional[1]) << "\n";
    return ExitOk;
  } catch (const WebupError &error) {
    return failure(io, command, error.message());
  }
}
