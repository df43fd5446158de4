#include "core/own_temporary.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "core/file_handle.h"

namespace {
constexpr QByteArrayView kPrefix = ".webup-";
constexpr qsizetype kRandomLength = 6;  // mkostemp's XXXXXX

bool letterOrDigit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
}  // namespace

QByteArray temporaryPattern(const QByteArray &folder) {
  return folder + kPrefix.toByteArray() + QByteArray(kRandomLength, 'X');
}

bool isOwnTemporaryName(const QByteArray &name) {
  if (name.size() != kPrefix.size() + kRandomLength || !name.startsWith(kPrefix)) return false;
  for (qsizetype i = kPrefix.size(); i < name.size(); ++i)
    if (!letterOrDigit(name[i])) return false;
  return true;
}

// flock, not fcntl locks: it belongs to the open file, so nothing else the process does with
// the file can drop it, and the kernel drops it when a killed save's descriptors close.
void holdTemporary(int fd) { ::flock(fd, LOCK_EX | LOCK_NB); }

bool isStaleTemporary(const QByteArray &path) {
  const FileHandle file(::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!file.isOpen()) return false;  // gone already, or not a file we may look at: nothing to say
  return ::flock(file.get(), LOCK_SH | LOCK_NB) == 0;
}
