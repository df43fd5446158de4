#pragma once

// Linux file names and arguments are bytes, Qt's texts UTF-16. QFile::decodeName turns a byte
// that is not UTF-8 into U+FFFD, and so a path that passes through a QString names another
// file. An argument is therefore decoded losslessly: valid UTF-8 as text, every other byte as
// the lone surrogate U+DC80 + byte ("surrogate escape"), which no decoded text can hold; and a
// path is encoded back through pathBytes, never through QFile::encodeName.

#include <QByteArray>
#include <QByteArrayView>
#include <QIODevice>
#include <QString>

// An argument as the command line's parser takes it; pathBytes gives back the very bytes.
QString argumentText(QByteArrayView bytes);

// The bytes of a path that argumentText decoded (or any other text, as UTF-8).
QByteArray pathBytes(const QString &text);

// A path as people read it in a message: escaped bytes show as U+FFFD.
QString shownPath(const QString &text);
QString shownPath(const QByteArray &bytes);

class QFile;
// Opens `file` on what `path` names, by its bytes: QFile::open would encode the name itself and
// lose it. ReadOnly, or WriteOnly (created or truncated) with Unbuffered if asked. False, with
// errno set, when it cannot be opened.
bool openPath(QFile &file, const QString &path, QIODevice::OpenMode mode);

struct stat;
// stat(2) of the file that `path` names, by its bytes.
bool statPath(const QString &path, struct stat &st);
