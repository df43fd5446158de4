/*
 * Keeps zopfli gzip members on disk, one file per distinct raw content, named by a hash of the
 * settings and the bytes. find hands back a member only after inflating it and matching the raw
 * bytes, then touches its time. keep writes through a temporary file that is renamed into place.
 * trim clears leftover temporaries and deletes the oldest entries. Each step gives up quietly when
 * a system call fails, so a broken cache only means compressing again.
 */
#include "core/gzip_disk_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "core/file_handle.h"
#include "core/gzip_form.h"
#include "core/gzip_member.h"
#include "core/own_temporary.h"

namespace {
// Creates every prefix that ends before a '/', then the whole path, with mode 0700; an existing
// one is fine. For "/a/b" it makes "/a" and then "/a/b"; the root is never tried, since `at`
// starts at 1.
bool makeFolders(const QByteArray &path) {
  for (qsizetype at = 1; at <= path.size(); ++at) {
    if (at < path.size() && path[at] != '/') continue;
    const QByteArray part = path.left(at);
    if (::mkdir(part.constData(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// Empty means no entry: a missing file, a symlink (O_NOFOLLOW), a read error, or more than twice
// kGunzipBound bytes all look alike to find.
QByteArray fileBytes(const QByteArray &path) {
  const FileHandle file(::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!file.isOpen()) return {};
  QByteArray bytes;
  char chunk[65536];
  for (ssize_t got; (got = ::read(file.get(), chunk, sizeof chunk)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 || bytes.size() + got > 2 * kGunzipBound) return {};
    bytes.append(chunk, got);
  }
  return bytes;
}
}  // namespace

GzipDiskCache::GzipDiskCache() {
  const char *xdg = std::getenv("XDG_CACHE_HOME");
  const char *home = std::getenv("HOME");
  // XDG base directories: a relative XDG_CACHE_HOME is to be ignored.
  if (xdg && xdg[0] == '/')
    folder_ = QByteArray(xdg) + "/webup/gzip";
  else if (home && home[0] == '/')
    folder_ = QByteArray(home) + "/.cache/webup/gzip";
}

// The settings are hashed before the bytes, so a member made with other zopfli settings is never
// found for the same content.
QByteArray GzipDiskCache::entryPath(const QByteArray &raw) const {
  QCryptographicHash hash(QCryptographicHash::Sha256);
  hash.addData(gzipSettings());
  hash.addData(raw);
  return folder_ + '/' + hash.result().toHex() + ".gz";
}

std::optional<QByteArray> GzipDiskCache::find(const QByteArray &raw) const {
  if (folder_.isEmpty()) return std::nullopt;
  const QByteArray path = entryPath(raw);
  QByteArray member = fileBytes(path);
  if (member.isEmpty()) return std::nullopt;
  // Damaged, cut short or written by something else: made again, never stored blindly.
  const Parsed<QByteArray> inflated = gunzip(member, raw.size() + 1);
  if (!inflated || *inflated != raw) return std::nullopt;
  ::utimensat(AT_FDCWD, path.constData(), nullptr, 0);  // used now: the last to go
  return member;
}

void GzipDiskCache::keep(const QByteArray &raw, const QByteArray &member) const {
  if (folder_.isEmpty() || !makeFolders(folder_)) return;
  // The temporary lies in the cache folder itself, so the rename stays on one file system and
  // replaces any older entry in one step.
  QByteArray temp = temporaryPattern(folder_ + '/');
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return;
  bool ok = true;
  // A short write resumes where it stopped and EINTR retries; a zero or failed write ends the loop
  // with ok false.
  for (qsizetype at = 0; ok && at < member.size();) {
    const ssize_t wrote = ::write(fd, member.constData() + at, size_t(member.size() - at));
    if (wrote < 0 && errno == EINTR) continue;
    ok = wrote > 0;
    at += wrote;
  }
  // Closes even after a failed write; a failing close also drops the entry.
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(temp.constData(), entryPath(raw).constData()) != 0)
    ::unlink(temp.constData());
}

// Lists the folder in one pass, summing the sizes of the regular ".gz" files, and returns at once
// if they fit within kMostBytes.
void GzipDiskCache::trim() const {
  if (folder_.isEmpty()) return;
  DIR *dir = ::opendir(folder_.constData());
  if (!dir) return;
  struct Entry {
    QByteArray path;
    timespec used;
    qint64 size;
  };
  std::vector<Entry> entries;
  qint64 total = 0;
  while (const dirent *entry = ::readdir(dir)) {
    const QByteArray name(entry->d_name);
    const QByteArray path = folder_ + '/' + name;
    // What a pack killed while writing left.
    if (isOwnTemporaryName(name) && isStaleTemporary(path)) ::unlink(path.constData());
    if (!name.endsWith(".gz")) continue;
    struct stat st {};
    // lstat keeps symlinks and folders out of both the total and the deletions.
    if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    entries.push_back({path, st.st_mtim, qint64(st.st_size)});
    total += st.st_size;
  }
  ::closedir(dir);
  if (total <= kMostBytes) return;
  std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
    return a.used.tv_sec != b.used.tv_sec ? a.used.tv_sec < b.used.tv_sec
                                          : a.used.tv_nsec < b.used.tv_nsec;
  });
  for (const Entry &entry : entries) {
    if (total <= kMostBytes) break;
    // An entry that cannot be removed still counts, so the loop keeps deleting newer entries
    // instead.
    if (::unlink(entry.path.constData()) == 0) total -= entry.size;
  }
}
