#include "core/save_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/errors.h"

namespace {
[[noreturn]] void cannotCreate(const QString &path, int error) {
  throw WebupError(QStringLiteral("Cannot create file \"%1\". %2")
                       .arg(path, QString::fromLocal8Bit(std::strerror(error))));
}

bool writeAll(int fd, const QByteArray &bytes) {
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.constData() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += put;
  }
  return true;
}

void writeInPlace(const QString &path, const QByteArray &target, const QByteArray &image) {
  const int fd = ::open(target.constData(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) cannotCreate(path, errno);
  const bool ok = writeAll(fd, image);
  ::close(fd);
  if (!ok) throw WebupError("Stream write error");
}
}  // namespace

void saveImage(const QString &path, const QByteArray &image) {
  QByteArray target = QFile::encodeName(path);
  // Through a symbolic link the file it names is replaced, not the link.
  if (char *real = ::realpath(target.constData(), nullptr)) {
    target = real;
    std::free(real);
  }
  struct stat st;
  const bool exists = ::stat(target.constData(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    return writeInPlace(path, target, image);
  mode_t mode;
  if (exists) {
    // A file we may not write (or a folder) is not replaced behind its back.
    const int probe = ::open(target.constData(), O_WRONLY | O_CLOEXEC);
    if (probe < 0) cannotCreate(path, errno);
    ::close(probe);
    mode = st.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }

  const qsizetype slash = target.lastIndexOf('/');
  QByteArray temp = (slash < 0 ? QByteArray() : target.left(slash + 1)) + ".webup-XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) cannotCreate(path, errno);
  // No fsync: the rename already keeps a failed save from cutting the old file short, the image
  // is rebuilt from its folder in moments, and a sync would make every save take twice as long.
  const bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, image);
  if (::close(fd) != 0 || !ok) {
    ::unlink(temp.constData());
    throw WebupError("Stream write error");
  }
  if (::rename(temp.constData(), target.constData()) != 0) {
    const int error = errno;
    ::unlink(temp.constData());
    cannotCreate(path, error);
  }
}
