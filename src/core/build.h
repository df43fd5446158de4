#pragma once

// The packing of a scanned folder into a web image: one function for the window's build button
// and for `webup pack`. Expected refusals come back as an outcome (the window and the command
// line word it each their own way); unexpected failures (a file that cannot be opened or read)
// throw WebupError.

#include <QByteArray>
#include <QString>

#include "core/scan.h"
#include "core/stored_name.h"

enum class PackOutcome {
  Packed,
  NoFiles,       // the folder holds no file: nothing to show beyond the scan's status
  TooLarge,      // L > maximum size
  TooManyFiles,  // more than 65,536 files
  NamesTooLong,  // more than 65,535 bytes of stored names, NULs included
  ImageTooLong,  // the image would pass 32 bits
  FileChanged,   // a file grew, or changed while it was read: it no longer fits its place
  BadName,       // a name the chosen encoding cannot store
  NameClash,     // with gzip: NAME.gz listed beside a NAME that would be stored as NAME.gz
  ManifestName,  // with a manifest: a file listed under the manifest's own name
};

struct PackResult {
  PackOutcome outcome = PackOutcome::NoFiles;
  QByteArray image;    // the new image when Packed
  quint64 length = 0;  // L, from the scan's total, once it is known
  QString detail;      // the file a refusal is about, when it is about one
};

// pickedFolder is the folder as the user chose it (no trailing "/" unless it is the root); info
// is what ScanFolder found under it. The image is built in a new buffer; nothing the caller holds
// changes, whatever the outcome.
// The hook runs once per file while names are formed and once per file read, so a window can
// process its events meanwhile; nothing it does can see the image before it is complete.
PackResult packImage(const QByteArray &pickedFolder, const TFileListInfo &info, quint32 start,
                     quint32 maxSize, NameEncoding names = NameEncoding::Gbk,
                     const ScanHook &hook = {});

// The same from files already named (and, with gzip, compressed: see stored_files.h); `info` is
// the scan they come from. The hook runs once per file read.
struct StoredFiles;
PackResult packStored(const StoredFiles &stored, const TFileListInfo &info, quint32 start,
                      quint32 maxSize, const ScanHook &hook = {});
