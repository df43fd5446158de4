#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A folder of files for one test, removed with the object.
class TempTree {
 public:
  TempTree();
  QString path() const { return dir_.path(); }
  // Writes a file at a relative path ("img/logo.gif"), making its folders.
  QString write(const QString &relative, const QByteArray &content);
  QString mkdir(const QString &relative);
  QString absolute(const QString &relative) const;

 private:
  QTemporaryDir dir_;
};
