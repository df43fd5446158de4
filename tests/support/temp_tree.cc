/*
 * Keeps a QTemporaryDir for one test and resolves relative paths inside it, throwing
 * std::runtime_error if the folder cannot be created.
 */
#include "support/temp_tree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>

TempTree::TempTree() {
  if (!dir_.isValid()) throw std::runtime_error("cannot create a temporary folder");
}

QString TempTree::absolute(const QString &relative) const { return dir_.filePath(relative); }

// Creates the parent folders first, throws if opening fails or the write is short, and returns the
// absolute path.
QString TempTree::write(const QString &relative, const QByteArray &content) {
  const QString file = absolute(relative);
  QDir().mkpath(QFileInfo(file).path());
  QFile out(file);
  if (!out.open(QIODevice::WriteOnly) || out.write(content) != content.size())
    throw std::runtime_error("cannot write " + file.toStdString());
  return file;
}

// The mkpath result is not checked, and the absolute path is returned either way.
QString TempTree::mkdir(const QString &relative) {
  const QString folder = absolute(relative);
  QDir().mkpath(folder);
  return folder;
}
