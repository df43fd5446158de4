#include "gui/bin_location.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

bool isSystemProgramFolder(const QString &folder) {
  const QString clean = QDir::cleanPath(folder);
  if (clean == u"/bin" || clean == u"/sbin") return true;
  for (const char16_t *tail : {u"/usr/bin", u"/usr/sbin", u"/usr/local/bin", u"/usr/local/sbin"})
    if (clean.endsWith(QStringView(tail))) return true;
  return false;
}

QString binFolderFor(const QString &programFolder, bool programFolderWritable) {
  if (programFolderWritable && !isSystemProgramFolder(programFolder)) return programFolder;
  // GenericDataLocation is $XDG_DATA_HOME, or ~/.local/share when it is unset or not absolute.
  return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
      .filePath(QStringLiteral("webup"));
}

QString defaultBinFolder() {
  const QString folder = QCoreApplication::applicationDirPath();
  // The save writes a temporary file beside 1.bin and renames it: the folder itself must be
  // writable, not only an existing 1.bin.
  const bool writable = ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0;
  const QString chosen = binFolderFor(folder, writable);
  if (chosen != folder) QDir().mkpath(chosen);  // a failure shows in the save's own error
  return chosen;
}
