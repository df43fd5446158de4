#pragma once

// Writing files below one folder, never through a symbolic link below it. Each folder on a
// target's path is opened relative to the one above it with O_NOFOLLOW, so nothing can swap a
// component for a link in between the check and the write.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QStringList>
#include <functional>

struct TreeFile {
  QByteArray path;  // below the root, "/"-separated, with no empty, "." or ".." part
  QByteArrayView content;
};

// Why the files cannot be written under root, one line each; empty when they all can. Refused:
// a file already there (unless overwrite), a file where a folder must go, a folder where a file
// must go, a symbolic link anywhere on the path (whatever overwrite says), anything that is not
// a regular file. Writes nothing; a root that is missing is fine (it will be made).
QStringList treeRefusals(const QByteArray &root, const QList<TreeFile> &files, bool overwrite);

// Writes all the files or none of them: each goes to a temporary file beside its place, and they
// are moved into place once every one is written. On a failure, what this call made is removed
// and WebupError names the failure. onWritten gets each file as it lands.
void writeTree(const QByteArray &root, const QList<TreeFile> &files, bool overwrite,
               const std::function<void(const TreeFile &)> &onWritten = {});
