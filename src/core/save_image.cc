#include "core/save_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "core/errno_text.h"
#include "core/errors.h"
#include "core/file_handle.h"
#include "core/own_temporary.h"
#include "core/path_text.h"

int SaveCalls::makeTemp(char *pattern) { return ::mkostemp(pattern, O_CLOEXEC); }
ssize_t SaveCalls::write(int fd, const char *data, size_t size) { return ::write(fd, data, size); }
int SaveCalls::reserve(int fd, off_t size) { return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size); }
int SaveCalls::sync(int fd) { return ::fsync(fd); }
int SaveCalls::close(int fd) { return ::close(fd); }
int SaveCalls::rename(const char *from, const char *to) { return ::rename(from, to); }
int SaveCalls::syncFolder(const char *folder) {
  const FileHandle dir(::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return dir.isOpen() ? ::fsync(dir.get()) : -1;
}

namespace {
[[noreturn]] void cannotCreate(const QByteArray &path, int error) {
  throw SaveError(QStringLiteral("Cannot create file \"%1\". %2")
                      .arg(QFile::decodeName(path), errnoText(error)),
                  path, error);
}

// The designed text names no reason; the error number travels beside it.
[[noreturn]] void writeFailed(const QByteArray &path, int error) {
  throw SaveError("Stream write error", path, error);
}

bool writeAll(SaveCalls &calls, int fd, const QByteArray &bytes) {
  return writeAll(fd, bytes, [&](int to, const char *data, size_t size) {
    return calls.write(to, data, size);
  });
}

// A FIFO or a device: nothing to replace, nothing to sync. Opened and written as the shell's
// "> fifo" does, waiting for the reader and for it to take every byte: a cut image in a
// pipeline is worse than a wait.
void writeToDevice(SaveCalls &calls, const QByteArray &path, const QByteArray &target,
                   const QByteArray &image) {
  const int fd = ::open(target.constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) cannotCreate(path, errno);
  const bool ok = writeAll(calls, fd, image);
  const int error = errno;
  calls.close(fd);
  if (!ok) writeFailed(path, error);
}

// The last resort, for a folder that takes no new file: the old file is overwritten. Its room
// is reserved first, so a full disk refuses the save before a byte of the old image changes;
// a crash in the middle can still leave a mix, which the temporary file exists to prevent.
void overwriteInPlace(SaveCalls &calls, const QByteArray &path, const QByteArray &target,
                      const QByteArray &image) {
  const int fd = ::open(target.constData(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) cannotCreate(path, errno);
  bool ok = image.isEmpty() || calls.reserve(fd, image.size()) == 0 || errno == EOPNOTSUPP;
  ok =
      ok && writeAll(calls, fd, image) && ::ftruncate(fd, image.size()) == 0 && calls.sync(fd) == 0;
  int error = ok ? 0 : errno;
  if (calls.close(fd) != 0 && ok) error = errno;
  if (error || !ok) writeFailed(path, error);
}

// Where a symbolic link that names no file points, followed link by link (as the system does, at
// most 40); the path itself when it is no link.
QByteArray danglingTarget(QByteArray path) {
  for (int links = 0; links < 40; ++links) {
    struct stat st;
    if (::lstat(path.constData(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    QByteArray to(PATH_MAX, '\0');
    const ssize_t length = ::readlink(path.constData(), to.data(), size_t(to.size()));
    if (length <= 0 || length >= to.size()) return path;
    to.truncate(length);
    const qsizetype slash = path.lastIndexOf('/');
    path = to.startsWith('/') || slash < 0 ? to : path.left(slash + 1) + to;
  }
  return path;
}

// Permission refused: the folder itself may not be written, though a file in it may.
bool folderRefuses(int error) { return error == EACCES || error == EPERM; }
}  // namespace

void saveImage(const QString &path, const QByteArray &image) {
  SaveCalls calls;
  saveImage(path, image, calls);
}

void saveImage(const QString &path, const QByteArray &image, SaveCalls &calls) {
  saveImage(pathBytes(path), image, calls);
}

void saveImage(const QByteArray &path, const QByteArray &image, SaveCalls &calls) {
  QByteArray target = path;
  // Through a symbolic link the file it names is replaced, not the link; a link to a file not
  // there yet makes that file, as cp does.
  if (char *real = ::realpath(target.constData(), nullptr)) {
    target = real;
    std::free(real);
  } else {
    target = danglingTarget(target);
  }
  struct stat st;
  const bool exists = ::stat(target.constData(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    return writeToDevice(calls, path, target, image);
  mode_t mode;
  if (exists) {
    // A file we may not write (or a folder) is not replaced behind its back.
    if (!FileHandle(::open(target.constData(), O_WRONLY | O_CLOEXEC)).isOpen())
      cannotCreate(path, errno);
    mode = st.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }

  const qsizetype slash = target.lastIndexOf('/');
  const QByteArray folder = slash < 0 ? "." : slash == 0 ? "/" : target.left(slash);
  QByteArray temp = temporaryPattern(slash < 0 ? QByteArray() : target.left(slash + 1));
  const int fd = calls.makeTemp(temp.data());
  if (fd < 0) {
    const int error = errno;
    if (exists && folderRefuses(error)) return overwriteInPlace(calls, path, target, image);
    cannotCreate(path, error);
  }
  holdTemporary(fd);  // a pack of this folder meanwhile leaves it out
  // Synced before the rename: otherwise, after a power loss, the name can point at a file whose
  // bytes never reached the disk.
  const bool ok = ::fchmod(fd, mode) == 0 && writeAll(calls, fd, image) && calls.sync(fd) == 0;
  int error = ok ? 0 : errno;
  const bool closed = calls.close(fd) == 0;
  if (!closed && ok) error = errno;
  if (!closed || !ok) {
    ::unlink(temp.constData());
    writeFailed(path, error);
  }
  if (calls.rename(temp.constData(), target.constData()) != 0) {
    const int error = errno;
    ::unlink(temp.constData());
    cannotCreate(path, error);
  }
  // The rename lasts only once the folder is on the disk. A folder we may not read, or a file
  // system that syncs no folders, cannot be synced; the new image is in place all the same.
  if (calls.syncFolder(folder.constData()) != 0 && errno != EACCES && errno != EINVAL)
    writeFailed(path, errno);
}
