#include "core/scan.h"

#include <dirent.h>
#include <sys/stat.h>

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include "core/errno_text.h"
#include "core/errors.h"
#include "core/own_temporary.h"

namespace {
// A folder met again below itself (through a symbolic link) is not entered again.
using FolderId = std::pair<dev_t, ino_t>;

char foldUpper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

struct Entry {
  QByteArray name;
  bool known = false;  // st holds the entry's stat (links followed)
  struct stat st {};
};

[[noreturn]] void folderFailed(const char *what, const QByteArray &dir, int error) {
  const QByteArray shown = dir.size() > 1 ? dir.chopped(1) : dir;  // without the trailing "/"
  throw WebupError(QStringLiteral("%1 \"%2\". %3")
                       .arg(QLatin1String(what), QFile::decodeName(shown), errnoText(error)));
}

// The entries of one folder in scan order, each with its stat, asked relative to the open folder
// (cheaper than walking the full path again); the folder is closed before the caller goes deeper,
// so a deep tree never holds more than one folder open.
QList<Entry> sortedEntries(const QByteArray &dir) {
  QList<Entry> entries;
  DIR *d = opendir(dir.constData());
  if (!d) folderFailed("Cannot open folder", dir, errno);
  for (;;) {
    errno = 0;
    const dirent *entry = readdir(d);
    if (!entry) break;
    entries.append({QByteArray(entry->d_name)});
  }
  if (const int error = errno) {
    closedir(d);
    folderFailed("Cannot read folder", dir, error);
  }
  for (Entry &entry : entries)
    entry.known = ::fstatat(dirfd(d), entry.name.constData(), &entry.st, 0) == 0;
  closedir(d);
  std::sort(entries.begin(), entries.end(),
            [](const Entry &a, const Entry &b) { return scanOrderLess(a.name, b.name); });
  return entries;
}

// The walk below one folder, filling in what the scan reports as it goes.
class Walk {
 public:
  Walk(TFileListInfo &info, const ScanHook &hook, FolderId top)
      : info_(info), hook_(hook), ancestors_{top} {}

  // Lists one folder whose path ends in "/"; whether it holds anything listed, at any depth. The
  // hook runs for every entry, "." and ".." included.
  bool folder(const QByteArray &dir) {
    info_.Folders.append(dir);
    bool holdsFiles = false;
    for (Entry &entry : sortedEntries(dir)) {
      if (hook_) hook_();
      if (entry.name == "." || entry.name == "..") continue;
      const QByteArray path = dir + entry.name;
      if (isOwnTemporaryName(entry.name)) {  // a save's, live or stale: never an image's file
        if (isStaleTemporary(path)) info_.StaleTemporaries.append(path);
        continue;
      }
      // A folder whose full path is too long to open is listed as it stands, so that the build
      // names it rather than leaving its files out unseen.
      if (entry.known && S_ISDIR(entry.st.st_mode) && path.size() < PATH_MAX) {
        const FolderId id{entry.st.st_dev, entry.st.st_ino};
        if (ancestors_.contains(id)) continue;
        ancestors_.append(id);
        const qsizetype emptyBefore = info_.EmptyFolders.size();
        if (folder(path + '/')) {
          holdsFiles = true;
        } else {  // the folders below it are empty too: it alone is named
          info_.EmptyFolders.resize(emptyBefore);
          info_.EmptyFolders.append(path + '/');
        }
        ancestors_.removeLast();
      } else {
        list(path, entry.known && !S_ISDIR(entry.st.st_mode) ? &entry.st : nullptr);
        holdsFiles = true;
      }
    }
    return holdsFiles;
  }

 private:
  void list(const QByteArray &path, const struct stat *st) {
    info_.FileList.append(path);
    if (st) info_.TotalSize += st->st_size;
    info_.Scanned.append(st && S_ISREG(st->st_mode) ? scannedFile(*st) : ScannedFile());
  }

  TFileListInfo &info_;
  const ScanHook &hook_;
  QList<FolderId> ancestors_;  // the folders being walked, outermost first
};
}  // namespace

QByteArray folderWithSlash(const QByteArray &dir) {
  if (dir.isEmpty()) return {};
  qsizetype end = dir.size();
  while (end > 0 && dir[end - 1] == '/') --end;  // "web//" and "web/" are "web"
  return dir.left(end) + '/';
}

QByteArray normalizeFolder(const QByteArray &dir) {
  qsizetype begin = 0, end = dir.size();
  while (begin < end && quint8(dir[begin]) <= 32) ++begin;
  while (end > begin && quint8(dir[end - 1]) <= 32) --end;
  return folderWithSlash(dir.mid(begin, end - begin));
}

bool scanOrderLess(const QByteArray &a, const QByteArray &b) {
  const qsizetype n = std::min(a.size(), b.size());
  for (qsizetype i = 0; i < n; ++i) {
    const quint8 x = foldUpper(a[i]), y = foldUpper(b[i]);
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;  // equal but for case: raw bytes decide, so the order never depends on readdir
}

void ScanFolder(const QByteArray &Dir, TFileListInfo &Info, const ScanHook &hook) {
  Info = {};
  const QByteArray dir = folderWithSlash(Dir);
  struct stat st {};
  if (dir.isEmpty() || ::stat(dir.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  Walk(Info, hook, {st.st_dev, st.st_ino}).folder(dir);
}

ScannedFile scannedFile(const struct stat &st) {
  return {qint64(st.st_size), quint64(st.st_dev), quint64(st.st_ino),
          qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

std::optional<QByteArray> leaveOut(TFileListInfo &info, const QByteArray &path) {
  struct stat st {};
  if (path.isEmpty() || ::stat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::nullopt;
  std::optional<QByteArray> first;
  for (qsizetype i = info.Scanned.size() - 1; i >= 0; --i) {
    const ScannedFile &seen = info.Scanned[i];
    if (seen.size < 0 || seen.device != quint64(st.st_dev) || seen.inode != quint64(st.st_ino))
      continue;
    info.TotalSize -= seen.size;
    info.Scanned.removeAt(i);
    first = info.FileList.takeAt(i);  // the last one taken is the first listed
  }
  return first;
}
