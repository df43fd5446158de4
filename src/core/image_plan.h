#pragma once

// The layout a folder would get, worked out from the files' sizes without reading them: what
// `webup pack --dry-run` shows, and where a refused build says which files take the room.

#include <QByteArray>
#include <QList>

#include "core/build.h"
#include "core/scan.h"

struct PlannedFile {
  QByteArray path;      // as the scan listed it
  QByteArray name;      // stored name, without its NUL
  quint64 size = 0;     // as stored
  quint64 rawSize = 0;  // the file's own size: the stored size unless compressed
  bool gzip = false;
  quint32 nameAddr = 0;
  quint32 dataAddr = 0;
};

struct ImagePlan {
  // Packed when the layout can be made; otherwise the refusal packImage gives for the same folder
  // (TooLarge is never set here: the maximum is the caller's to compare with).
  PackOutcome outcome = PackOutcome::NoFiles;
  QString detail;  // the file a refusal is about
  quint32 start = 0;
  QList<PlannedFile> files;
  // Header word + names + contents + filler + directory = length.
  quint64 names = 0, contents = 0, filler = 0, directory = 0, length = 0;
  static constexpr quint64 header = 4;
  bool gzip = false;        // planned with gzip: the sizes are the compressed ones
  quint64 rawContents = 0;  // the files' own sizes, before compression
};

// Takes each file's size from the scan (links followed), as packImage lays the files out; a file
// the scan saw no regular file at throws the WebupError packing it would throw ("Cannot open file
// ...": the system's reason, or "Not a regular file"). Without the scan's sizes (an info that was
// not scanned) each file is asked for its own.
ImagePlan planImage(const QByteArray &pickedFolder, const TFileListInfo &info, quint32 start,
                    NameEncoding names = NameEncoding::Gbk);
// The same from files already named and compressed (see stored_files.h).
struct StoredFiles;
ImagePlan planStored(const StoredFiles &stored, quint32 start);

// The `count` largest files of a plan, largest first; equal sizes keep the plan's order.
QList<PlannedFile> largestFiles(const ImagePlan &plan, qsizetype count);
