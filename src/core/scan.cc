#include "core/scan.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <utility>

namespace {
// A folder met again below itself (through a symbolic link) is not entered again.
using FolderId = std::pair<dev_t, ino_t>;

char foldUpper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

QByteArray extensionOf(const QByteArray &path) {
  const qsizetype dot = path.lastIndexOf('.');
  if (dot < 0 || dot < path.lastIndexOf('/')) return {};
  return path.mid(dot);
}

bool sameFolded(const QByteArray &a, const QByteArray &b) {
  if (a.size() != b.size()) return false;
  for (qsizetype i = 0; i < a.size(); ++i)
    if (foldUpper(a[i]) != foldUpper(b[i])) return false;
  return true;
}

QList<QByteArray> sortedNames(const QByteArray &dir) {
  QList<QByteArray> names;
  DIR *d = opendir(dir.constData());
  if (!d) return names;
  while (const dirent *entry = readdir(d)) names.append(QByteArray(entry->d_name));
  closedir(d);
  std::sort(names.begin(), names.end(), scanOrderLess);
  return names;
}

// Walks one folder whose path ends in "/". onFile gets each entry that is not a folder to enter,
// with its stat when it could be read; hook runs for every entry, "." and ".." included.
template <typename OnFile>
void walk(const QByteArray &dir, QList<FolderId> &ancestors, const ScanHook &hook, OnFile &onFile) {
  for (const QByteArray &name : sortedNames(dir)) {
    if (hook) hook();
    if (name == "." || name == "..") continue;
    const QByteArray path = dir + name;
    struct stat st;
    const bool known = ::stat(path.constData(), &st) == 0;
    if (known && S_ISDIR(st.st_mode)) {
      const FolderId id{st.st_dev, st.st_ino};
      if (ancestors.contains(id)) continue;
      ancestors.append(id);
      walk(path + '/', ancestors, hook, onFile);
      ancestors.removeLast();
    } else {
      onFile(path, known ? &st : nullptr);
    }
  }
}

template <typename OnFile>
void walkFrom(const QByteArray &Dir, const ScanHook &hook, OnFile onFile) {
  const QByteArray dir = normalizeFolder(Dir);
  struct stat st;
  if (dir.isEmpty() || ::stat(dir.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  QList<FolderId> ancestors{{st.st_dev, st.st_ino}};
  walk(dir, ancestors, hook, onFile);
}
}  // namespace

QByteArray normalizeFolder(const QByteArray &dir) {
  qsizetype begin = 0, end = dir.size();
  while (begin < end && quint8(dir[begin]) <= 32) ++begin;
  while (end > begin && quint8(dir[end - 1]) <= 32) --end;
  if (begin == end) return {};
  while (end > begin && dir[end - 1] == '/') --end;  // "web//" and "web/" are "web"
  return dir.mid(begin, end - begin) + '/';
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

QList<QByteArray> MakeFileList(const QByteArray &Dir, const QByteArray &Ext, const ScanHook &hook) {
  QList<QByteArray> list;
  const bool all = Ext == ".*";
  walkFrom(Dir, hook, [&](const QByteArray &path, const struct stat *) {
    if (all || sameFolded(extensionOf(path), Ext)) list.append(path);
  });
  return list;
}

qint64 GetDirSize(const QByteArray &Dir) {
  qint64 total = 0;
  walkFrom(Dir, {}, [&](const QByteArray &, const struct stat *st) {
    if (st) total += st->st_size;
  });
  return total;
}

void ScanFolder(const QByteArray &Dir, TFileListInfo &Info, const ScanHook &hook) {
  Info.FileList = MakeFileList(Dir, ".*", hook);
  Info.TotalSize = GetDirSize(Dir);
}
