#pragma once

// What a pack stores for each listed file: its stored name and, with gzip, the bytes it stores.
// The one place the names and the compression are decided, so that the plan, the pack and
// serve's preview of a folder never differ.

#include <QByteArray>
#include <QList>
#include <optional>

#include "core/build.h"

class GzipCache;

struct GzipOptions {
  bool on = false;
  unsigned threads = 0;        // 0: one per core the process may use
  GzipCache *cache = nullptr;  // members of files met before, when packing again
  bool onDisk = false;         // members of earlier packs, in the user's cache (GzipDiskCache)
};

struct StoredFile {
  QByteArray path;                  // as the scan listed it
  QByteArray name;                  // stored name, without its NUL: NAME.gz when compressed
  qint64 rawSize = -1;              // the file's own size, as the scan saw it; -1: not known
  std::optional<QByteArray> bytes;  // what the image stores, when already read; else read at pack
  bool gzip = false;
  qint64 size() const { return bytes ? bytes->size() : rawSize; }
};

struct StoredFiles {
  PackOutcome outcome = PackOutcome::NoFiles;  // Packed when the files can be stored
  QString detail;                              // the file (or, for a clash, files) it is about
  QList<StoredFile> files;
  bool gzip = false;     // made with GzipOptions::on
  quint64 total = 0;     // of the stored sizes: the scan's total, less what compression saved
  quint64 rawTotal = 0;  // the scan's total
};

// Names each listed file; with gzip, reads each file worth compressing (see worthCompressing)
// and stores it as NAME.gz when that is smaller, raw otherwise. Refuses (NoFiles, TooManyFiles,
// BadName; with gzip NameClash when NAME.gz is listed beside a NAME that would be compressed,
// and FileChanged when a file is not what the scan saw). Throws WebupError when a file cannot be
// read. The hook runs once per file while names are formed.
StoredFiles storedFiles(const QByteArray &pickedFolder, const TFileListInfo &info,
                        NameEncoding names, const GzipOptions &gzip = {},
                        const ScanHook &hook = {});
