#pragma once

// What changed between two web images, file by file: `webup diff` prints it.

#include <QByteArray>
#include <QList>

#include "core/image_files.h"

// A file that only one of the two images holds.
struct DiffFile {
  QByteArray name;  // stored name, bytes as the image holds them
  quint32 size = 0;
};

// A file both images hold under the same stored name, with other bytes.
struct DiffChange {
  QByteArray name;
  quint32 sizeBefore = 0;
  quint32 sizeAfter = 0;
  quint32 firstDifference = 0;  // offset in the file; the shorter size when one begins the other
};

struct ImageDiff {
  quint32 startBefore = 0;  // the address each image is laid out for
  quint32 startAfter = 0;
  quint32 lengthBefore = 0;
  quint32 lengthAfter = 0;
  QList<DiffFile> added;      // in after only, in its order
  QList<DiffFile> removed;    // in before only, in its order
  QList<DiffChange> changed;  // in after's order
  qsizetype unchanged = 0;    // files both hold with the same bytes
  // Another start is a change even with the same files: every address word differs, and a
  // device built for one address refuses or misreads an image laid out for another.
  bool sameStart() const { return startBefore == startAfter; }
  bool same() const {
    return sameStart() && added.isEmpty() && removed.isEmpty() && changed.isEmpty();
  }
};

// Compares the files of two images. Files are matched by stored name: where they lie in the
// image (the order) is not a change, only their bytes; the start address each image is laid out
// for is.
ImageDiff diffImages(const ImageFile &beforeImage, const ImageFile &afterImage);
