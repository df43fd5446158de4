#pragma once

// How a file's path becomes the name stored in the image, and back.

#include <QByteArray>
#include <QString>
#include <optional>

// GBK (code page 936) is what the devices and the images users already have expect; Utf8 stores
// the file system's bytes unchanged.
enum class NameEncoding { Gbk, Utf8 };

// The stored name of a listed file, without its NUL: the picked folder taken off the front of the
// path (only there: the same text further on is part of the name). Nothing when the name cannot
// be stored in the encoding (not valid UTF-8 on disk, or a character GBK lacks).
std::optional<QByteArray> storedName(const QByteArray &pickedFolder, const QByteArray &path,
                                     NameEncoding names);

// A stored name as text for people to read; bytes that do not decode show as U+FFFD.
QString displayName(const QByteArray &stored, NameEncoding names);

// A stored name as text; nothing when it does not decode.
std::optional<QString> decodedName(const QByteArray &stored, NameEncoding names);

// A stored name as it is served: one without a leading "/" (an image packed from a drive root)
// as if it had one, by the device kit's rule.
QByteArray rootedName(const QByteArray &stored);

// What a browser sends for a link to this name, percent-decoded: the name rooted with "/" (as a
// device serves a name without one), as UTF-8, whatever the image stores. Nothing when the
// stored bytes do not decode: no link can name the file then.
std::optional<QByteArray> linkPath(const QByteArray &stored, NameEncoding names);

// Whether a browser following a link reaches the file on a device: a device compares the bytes
// it is asked for with the stored bytes, so only a name whose link is its own bytes is reached.
// In GBK that is every ASCII name, and no other.
bool reachableByLink(const QByteArray &stored, NameEncoding names);

// A stored name as bytes for the local file system; nothing when it does not decode.
std::optional<QByteArray> localName(const QByteArray &stored, NameEncoding names);
