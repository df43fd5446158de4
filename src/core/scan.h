#pragma once

// The folder scan: every file under a folder, at any depth, in a fixed order, and the total of
// their sizes; besides, the folders it entered and those of them that hold no file. It is the one
// walk of a folder: the packing, the empty-folder note and serve's watcher all take its rules.
// Paths are the file system's own bytes, so names that are not valid UTF-8 still
// open. A folder that is missing gives nothing; one that is there but cannot be listed throws
// WebupError, since leaving its files out would make an image that only looks complete.

#include <QByteArray>
#include <QList>
#include <functional>
#include <optional>

// What the scan saw of one file: enough for the packing to tell, after reading it, that it still
// is the file the scan counted. A rewrite in place keeps the size but moves the change time.
struct ScannedFile {
  qint64 size = -1;  // -1: not a regular file, or not there
  quint64 device = 0;
  quint64 inode = 0;
  qint64 changedNs = 0;  // the status change time (ctime), nanoseconds since the epoch
  bool operator==(const ScannedFile &) const = default;
};

struct stat;
// What a stat of a regular file says of it, in the terms above.
ScannedFile scannedFile(const struct stat &st);

struct TFileListInfo {
  QList<QByteArray> FileList;  // full paths, in the order the image takes them
  qint64 TotalSize = 0;
  // One for each entry of FileList. With it the packing needs no second look at each file before
  // reading it; empty when not known.
  QList<ScannedFile> Scanned{};
  // Temporaries that a killed save left behind (see own_temporary.h): never in FileList, but
  // worth telling, since nothing else removes them.
  QList<QByteArray> StaleTemporaries{};
  // Every folder the walk entered, the scanned one first, each ending in "/": what a watcher of
  // the tree watches for files that come, go or are renamed over.
  QList<QByteArray> Folders{};
  // The outermost of the entered folders that hold no listed file at any depth, in scan order,
  // each ending in "/": nothing of them goes into the image.
  QList<QByteArray> EmptyFolders{};
};

// Takes the file that `path` names (the same device and inode, under any name it is listed by)
// out of the list and the total: a pack's own output lying in the folder it packs, which the next
// run would otherwise pack into its image. Returns the first listed path, or nothing when the
// list does not hold the file.
std::optional<QByteArray> leaveOut(TFileListInfo &info, const QByteArray &path);

// Called once per folder entry of the list pass, so a window can process its events meanwhile.
using ScanHook = std::function<void()>;

// A folder name as every pass uses it: exactly one trailing "/". Empty for an empty name, so
// that a blank argument never means the root folder.
QByteArray folderWithSlash(const QByteArray &dir);
// The window's path field as a folder: bytes 0-32 trimmed at both ends first. A command-line
// argument is a name, byte for byte, and is never trimmed.
QByteArray normalizeFolder(const QByteArray &dir);

// Orders the names of one folder: bytes compared with a-z folded to upper case, then raw bytes.
bool scanOrderLess(const QByteArray &a, const QByteArray &b);

// The list of every file under Dir (taken as it is: see folderWithSlash), the total of their
// sizes (folders count 0) and the folders above, in one walk that asks the file system once per
// entry. It throws WebupError "Cannot open folder" or "Cannot read folder" for a folder under Dir
// that cannot be listed. The hook runs once per entry, so a window stays responsive through a
// large tree.
void ScanFolder(const QByteArray &Dir, TFileListInfo &Info, const ScanHook &hook = {});
