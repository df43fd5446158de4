#pragma once

// Looking at the files of an image the strict reader has read: what the commands that compare
// images with folders, other images and web servers share.

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <optional>

#include "core/image_dump.h"
#include "core/image_reader.h"

// An image's bytes and what the strict reader found in them, which travel together: an entry's
// content is a view of the very bytes it was read from.
struct ImageFile {
  QByteArray bytes;  // the whole file: the image, then in a dump what followed it
  ImageContents contents;
  std::optional<DumpSplit> dump{};  // read as a dump: where the image ends in it
};

// A file's content, a view of the bytes of the image that holds it.
QByteArrayView contentOf(const ImageEntry &file, const ImageFile &image);

// Each stored name with its first entry in the chain: the one a device finds. A later entry
// with the same name is never served.
QHash<QByteArray, qsizetype> firstEntries(const ImageContents &image);

// Where two contents first differ; the shorter one's length when one begins the other.
qsizetype firstDifference(QByteArrayView a, QByteArrayView b);
