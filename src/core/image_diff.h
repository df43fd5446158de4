#pragma once

// What changed between two web images, file by file: `webup diff` prints it.

#include <QByteArray>
#include <QList>
#include <optional>

#include "core/image_files.h"
#include "core/image_manifest.h"

// A file that only one of the two images holds, by the name a browser asks for, as a change is.
struct DiffFile {
  QByteArray name;    // as asked for: the stored name, or NAME for NAME.gz
  quint32 size = 0;   // as stored
  bool gzip = false;  // stored gzip-compressed, as NAME.gz
};

// A file both images hold under the same name a browser asks for, with other bytes. A page
// stored gzip-compressed (NAME.gz, served for NAME) on either side is compared by its content,
// inflated: moved from raw to gzip with the same content, it says so.
struct DiffChange {
  QByteArray name;         // as asked for: the stored name, or NAME for NAME.gz
  quint32 sizeBefore = 0;  // as stored
  quint32 sizeAfter = 0;
  // Offset in the content (inflated where stored gzip); the shorter size when one begins the
  // other.
  quint32 firstDifference = 0;
  bool gzipBefore = false, gzipAfter = false;  // stored gzip-compressed
  // Where either side is stored gzip and both inflate: the contents' sizes, and whether they
  // are the same (a page that only moved between raw and gzip).
  std::optional<qint64> contentBefore, contentAfter;
  bool sameContent = false;
  QString notInflated;  // why a side does not inflate, "after: ..."; the contents not compared
  bool gzip() const { return gzipBefore || gzipAfter; }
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
  // What each image's manifest states, when it holds one; the manifest file itself is compared
  // as any file.
  std::optional<ImageManifest> manifestBefore, manifestAfter;
  // Another start is a change even with the same files: every address word differs, and a
  // device built for one address refuses or misreads an image laid out for another.
  bool sameStart() const { return startBefore == startAfter; }
  bool same() const {
    return sameStart() && added.isEmpty() && removed.isEmpty() && changed.isEmpty();
  }
};

// Compares the files of two images. Files are matched by the name a browser asks for (the
// stored name, or NAME for a page stored as NAME.gz): where they lie in the image (the order)
// is not a change, only their bytes; the start address each image is laid out for is.
ImageDiff diffImages(const ImageFile &beforeImage, const ImageFile &afterImage);
