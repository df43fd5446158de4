#include "core/empty_folders.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "core/scan.h"

namespace {
using FolderId = std::pair<dev_t, ino_t>;

// Whether the folder holds anything the scan would list. The outermost of its subfolders that
// hold nothing go to `empty`.
bool holdsFiles(const QByteArray &dir, QList<FolderId> &ancestors, QList<QByteArray> &empty) {
  QList<QByteArray> names;
  if (DIR *d = ::opendir(dir.constData())) {
    while (const dirent *entry = ::readdir(d)) names.append(entry->d_name);
    ::closedir(d);
  }
  std::sort(names.begin(), names.end(), scanOrderLess);
  bool files = false;
  for (const QByteArray &name : names) {
    if (name == "." || name == "..") continue;
    const QByteArray path = dir + name;
    struct stat st;
    if (::stat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      files = true;  // the scan lists it, even when it cannot be opened
      continue;
    }
    const FolderId id{st.st_dev, st.st_ino};
    if (ancestors.contains(id)) continue;  // a way back up: the scan does not enter it
    ancestors.append(id);
    QList<QByteArray> deeper;
    if (holdsFiles(path + '/', ancestors, deeper)) {
      files = true;
      empty += deeper;
    } else {
      empty.append(path + '/');
    }
    ancestors.removeLast();
  }
  return files;
}
}  // namespace

QList<QByteArray> emptyFolders(const QByteArray &dir) {
  struct stat st;
  if (::stat(dir.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  QList<FolderId> ancestors{{st.st_dev, st.st_ino}};
  QList<QByteArray> empty;
  holdsFiles(dir, ancestors, empty);
  return empty;
}
