// webup init: writes a project file, webup.json, with every setting at its default.
#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "cli/options/option_reader.h"
#include "cli/text/output_text.h"
#include "cli/text/shown_text.h"
#include "core/errno_text.h"
#include "core/errors.h"
#include "core/file_handle.h"
#include "core/path_text.h"
#include "core/project_file.h"

namespace {
const CommandArguments kInitArguments{
    {"FOLDER",
     "The folder the project packs (a build's output, such as dist), relative to "
     "the project file; none: null, given to pack each time."},
};

const CommandOptions kInitOptions{
    {{"C", "directory"}, "Write webup.json in DIR rather than the current folder.", "DIR"},
};

// Written whole or not at all, and never over a file that is there: O_EXCL decides, so two
// inits at once cannot both think they made it.
void writeNew(const QString &path, const QByteArray &bytes) {
  const QByteArray name = QFile::encodeName(path);
  const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0)
    throw WebupError(shownPath(path) + ": " +
                     (errno == EEXIST
                          ? QStringLiteral("there is one already; edit it, or remove it first")
                          : errnoText()));
  const bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
  const QString why = errnoText();
  ::close(fd);
  if (!written) {
    ::unlink(name.constData());
    throw WebupError(shownPath(path) + ": " + why);
  }
}

int runInit(OptionReader &read) {
  const QStringList positional = read.positional();
  if (positional.size() > 1) read.refuse("give at most one folder");
  if (!read.ok()) return read.code();
  const QString directory = read.isSet("directory") ? read.text("directory") : QDir::currentPath();
  const QString path = QDir(directory).filePath(kProjectFileName);
  writeNew(path, projectFileTemplate(positional.value(0)));
  CommandIo &io = read.io();
  io.out << "wrote " << escapedText(shownPath(path))
         << ": every setting at its default; see 'webup help init' for the keys\n";
  io.out.flush();
  return ExitOk;
}
}  // namespace

extern const Command initCommand{
    "init",
    "write a project file, webup.json, that pack, serve, upgrade and the window read",
    nullptr,
    "[FOLDER] [-C DIR]",
    "Writes webup.json in the current folder (or DIR) with every key at its default:\n"
    "null where there is none. pack and serve read it when they pack a folder in or\n"
    "below it (or, with no folder given, from the current folder), upgrade from the\n"
    "current folder, and the window when it builds a folder below it. Its keys are the\n"
    "options' own names: folder (relative to the file), start and max (hexadecimal, as\n"
    "strings), names, gzip, exclude (a list of globs), version, compatible, counter,\n"
    "retire (a list of key ids), sign (the private key, relative to the file), and for\n"
    "upgrade hosts (a hosts file) and verify (the --then-verify URL template). Options\n"
    "on the command line win over it; --no-project ignores it. An unknown key or a value\n"
    "of the wrong type is refused, naming the file and the key.\n"
    "Never overwrites a file. Exits 0 when written, 1 when refused or failed, 2 on bad\n"
    "usage.",
    {"webup init dist && webup pack                     # then edit start and max",
     "webup init -C ui dist"},
    kInitArguments,
    kInitOptions,
    runInit,
};
