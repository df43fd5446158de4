#include "core/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "core/errno_text.h"
#include "core/errors.h"
#include "core/file_handle.h"
#include "core/number_text.h"

namespace {
QString shown(const QByteArray &path) { return QFile::decodeName(path); }

[[noreturn]] void cannotOpen(const QByteArray &path, const QString &why) {
  throw WebupError(QStringLiteral("Cannot open file \"%1\". %2").arg(shown(path), why));
}

// One pread() that goes on after EINTR; -1 when the read fails.
ssize_t readSome(int fd, char *at, quint64 count, off_t offset) {
  ssize_t got;
  do got = ::pread(fd, at, count, offset);
  while (got < 0 && errno == EINTR);
  return got;
}

[[noreturn]] void readFailed() { throw WebupError("Stream read error"); }

struct stat statusOf(const QByteArray &path, int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) cannotOpen(path, errnoText());
  if (!S_ISREG(st.st_mode)) cannotOpen(path, "Not a regular file");
  return st;
}

qint64 nanoseconds(const timespec &t) { return qint64(t.tv_sec) * 1000000000 + t.tv_nsec; }

// The system stamps a change with the coarse clock, so a second change within the same tick
// leaves the change time as it was. A file changed in the current tick is read only once the
// clock has moved on: any change during the read then shows as a new change time. A change
// time further ahead (a clock set back, a file server's own clock) is none this wait could
// help with: such a file is read at once.
void waitPastChange(qint64 changedNs) {
  timespec resolution{0, 10000000};
  ::clock_getres(CLOCK_REALTIME_COARSE, &resolution);
  const qint64 tick = nanoseconds(resolution);
  for (;;) {
    timespec now;
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (nanoseconds(now) > changedNs || changedNs - nanoseconds(now) > tick) return;
    const timespec millisecond{0, 1000000};
    ::nanosleep(&millisecond, nullptr);
  }
}

}  // namespace

std::optional<quint32> readInto(const QByteArray &path, char *at, quint64 room,
                                const ScannedFile *seen) {
  // O_NONBLOCK so that a FIFO or a device never blocks the open; only regular files go on.
  const FileHandle file(::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!file.isOpen()) cannotOpen(path, errnoText());

  if (!seen) {  // nothing to hold it to: read what is there, as long as it fits
    statusOf(path, file.get());
    quint64 done = 0;
    while (const ssize_t got = readSome(file.get(), at + done, room + 1 - done, off_t(done))) {
      if (got < 0) readFailed();
      done += quint64(got);
      if (done > room) return std::nullopt;
    }
    return quint32(done);
  }
  if (seen->size < 0) {  // the scan saw no regular file here: whatever is there now is new
    statusOf(path, file.get());
    return std::nullopt;
  }
  const quint64 size = quint64(seen->size);
  if (size > room) return std::nullopt;
  waitPastChange(seen->changedNs);
  // One byte more than the scan saw tells in the same read that the file grew; the usual file
  // is read whole in this one call.
  quint64 done = 0;
  ssize_t got = 0;
  while (done <= size && (got = readSome(file.get(), at + done, size + 1 - done, off_t(done))) > 0)
    done += quint64(got);
  if (got < 0) {
    // Another file in its place (a FIFO, say) is named as such, not as a read error.
    if (!(scannedFile(statusOf(path, file.get())) == *seen)) return std::nullopt;
    readFailed();
  }
  const bool unchanged = scannedFile(statusOf(path, file.get())) == *seen;
  // Another length from a file that did not change: the system reports a size it does not hold,
  // and a second try would read the same. Trying again cannot help; saying what it is can.
  if (unchanged && done != size)
    cannotOpen(path, QStringLiteral("Its length is not the size the system reports (%1), as with "
                                    "a file of /proc or /sys, made as it is read; it cannot be "
                                    "packed")
                         .arg(counted(qint64(size), "byte")));
  if (done != size || !unchanged) return std::nullopt;
  return quint32(done);
}

std::optional<QByteArray> readWhole(const QByteArray &path, const ScannedFile *seen) {
  quint64 size = 0;
  if (seen && seen->size >= 0) {
    size = quint64(seen->size);
  } else {
    struct stat st;
    if (::stat(path.constData(), &st) == 0 && S_ISREG(st.st_mode)) size = quint64(st.st_size);
  }
  if (size >= 0xFFFFFFFFu) return std::nullopt;
  QByteArray bytes(qsizetype(size + 1), Qt::Uninitialized);  // one more tells a file that grew
  const std::optional<quint32> got = readInto(path, bytes.data(), size, seen);
  if (!got) return std::nullopt;
  bytes.truncate(*got);
  return bytes;
}
