#include "gui/bin_location.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

QString binFolderFor(const QString &programFolder, bool programFolderWritable) {
  if (programFolderWritable) return programFolder;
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
  if (!writable) QDir().mkpath(chosen);  // a failure shows in the save's own error
  return chosen;
}
