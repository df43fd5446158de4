#pragma once

// The folder scan: every file under a folder, at any depth, in a fixed order, and the total of
// their sizes. Paths are the file system's own bytes, so names that are not valid UTF-8 still
// open. Nothing is reported: a folder that is missing or unreadable gives nothing.

#include <QByteArray>
#include <QList>
#include <functional>

struct TFileListInfo {
  QList<QByteArray> FileList;  // full paths, in the order the image takes them
  qint64 TotalSize = 0;
  // The size the scan saw for each entry of FileList, -1 for one that is not a regular file.
  // With it the packing needs no second look at each file; empty when not known.
  QList<qint64> FileSizes{};
};

// Called once per folder entry of the list pass, so a window can process its events meanwhile.
using ScanHook = std::function<void()>;

// The folder argument as every pass uses it: bytes 0-32 trimmed at both ends, exactly one
// trailing "/".
// Empty when nothing is left, so that a blank argument never means the root folder.
QByteArray normalizeFolder(const QByteArray &dir);

// Orders the names of one folder: bytes compared with a-z folded to upper case, then raw bytes.
bool scanOrderLess(const QByteArray &a, const QByteArray &b);

// Full paths of the files under Dir whose extension matches Ext (".HTM" matches a.htm and
// b.Htm; ".*" matches all; "" matches files without an extension).
QList<QByteArray> MakeFileList(const QByteArray &Dir, const QByteArray &Ext,
                               const ScanHook &hook = {});
// Sum of the sizes of all files under Dir; folders count 0.
qint64 GetDirSize(const QByteArray &Dir, const ScanHook &hook = {});
// The list of every file and the total, as the two above give them, in one walk that asks the
// file system once per entry. The hook runs once per entry, so a window stays responsive through
// a large tree.
void ScanFolder(const QByteArray &Dir, TFileListInfo &Info, const ScanHook &hook = {});
