#include "core/build.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>

#include "core/errno_text.h"
#include "core/errors.h"
#include "core/file_handle.h"
#include "core/image_layout.h"
#include "core/number_text.h"

namespace {
PackResult refuse(PackOutcome outcome, quint64 length = 0, const QString &detail = {}) {
  PackResult result;
  result.outcome = outcome;
  result.length = length;
  result.detail = detail;
  return result;
}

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

// Reads one file straight into its place, at most `room` bytes; `at + room` may be written too
// (a later name or the filler, both written after). `seen` is what the scan saw of it, or null
// when the caller did not scan. Returns the file's size, or nothing when it is no longer what the
// scan counted: another size, another change time, another file, or more than fits.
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

// Faulting in a large buffer 4 KiB at a time costs more than reading the files into it; huge
// pages, where the system grants them, cut that to a few faults.
void prepareBuffer(char *data, quint64 length) {
  const quintptr hugePage = 2 << 20;
  const quintptr begin = (quintptr(data) + hugePage - 1) & ~(hugePage - 1);
  const quintptr end = (quintptr(data) + length) & ~(hugePage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
}
}  // namespace

QString PackResult::statusKey() const {
  switch (outcome) {
    case PackOutcome::Packed:
    case PackOutcome::NoFiles:
      return {};
    case PackOutcome::TooLarge:
      return "lang_SizeBe";
    case PackOutcome::TooManyFiles:
      return "lang_TooManyFiles";
    case PackOutcome::NamesTooLong:
      return "lang_NamesTooLong";
    case PackOutcome::ImageTooLong:
      return "lang_ImageTooLong";
    case PackOutcome::FileChanged:
      return "lang_FileChanged";
    case PackOutcome::BadName:
      return "lang_BadName";
  }
  return {};
}

PackResult packImage(const QByteArray &pickedFolder, const TFileListInfo &info, quint32 start,
                     quint32 maxSize, NameEncoding names, const ScanHook &hook) {
  const QList<QByteArray> &files = info.FileList;
  if (files.isEmpty()) return refuse(PackOutcome::NoFiles);
  if (quint64(files.size()) > kMaxImageFiles) return refuse(PackOutcome::TooManyFiles);

  QList<QByteArray> stored;
  stored.reserve(files.size());
  quint64 nameTotal = 0;
  for (const QByteArray &path : files) {
    if (hook) hook();
    std::optional<QByteArray> name = storedName(pickedFolder, path, names);
    if (!name) return refuse(PackOutcome::BadName, 0, shown(path));
    nameTotal += name->size() + 1;
    stored.append(std::move(*name));
  }

  // The length comes from the scan's total, so the size test needs no file opened.
  const ImageLayout layout(start, files.size(), nameTotal,
                           quint64(std::max<qint64>(info.TotalSize, 0)));
  switch (layout.limit()) {
    case LayoutLimit::Fits:
      break;
    case LayoutLimit::TooManyFiles:
      return refuse(PackOutcome::TooManyFiles);
    case LayoutLimit::NamesTooLong:
      return refuse(PackOutcome::NamesTooLong);
    case LayoutLimit::ImageTooLong:
      return refuse(PackOutcome::ImageTooLong, layout.length());
  }
  const quint64 L = layout.length();
  if (L > maxSize) return refuse(PackOutcome::TooLarge, L);

  // Every byte below is written exactly once, so the buffer need not be cleared first.
  QByteArray image(qsizetype(L), Qt::Uninitialized);
  char *data = image.data();
  prepareBuffer(data, L);
  putWord(data, layout.headerWord());
  quint64 offset = 4;
  quint64 namesAhead = nameTotal;  // room the names still to come need
  for (quint32 k = 0; k < quint32(files.size()); ++k) {
    if (hook) hook();
    const QByteArray &name = stored[k];
    const quint32 nameOffset = quint32(offset);
    const quint32 nameLength = quint32(name.size()) + 1;
    std::memcpy(data + offset, name.constData(), nameLength);  // the NUL comes along
    offset += nameLength;
    namesAhead -= nameLength;
    // Every file is read whole, as the scan saw it, or the build stops: an image is never a mix
    // of two versions of a file, nor shorter content with a longer filler.
    const ScannedFile *seen = info.Scanned.size() == files.size() ? &info.Scanned[k] : nullptr;
    const std::optional<quint32> size =
        readInto(files[k], data + offset, layout.filesEnd() - offset - namesAhead, seen);
    if (!size) return refuse(PackOutcome::FileChanged, L, shown(files[k]));
    offset += *size;
    putEntry(data + layout.entryOffset(k), layout.entry(k, nameOffset, nameLength, *size));
  }
  std::memset(data + offset, 0, layout.directoryOffset() - offset);  // the filler

  PackResult result = refuse(PackOutcome::Packed, L);
  result.image = std::move(image);
  return result;
}
