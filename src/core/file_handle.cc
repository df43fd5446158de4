#include "core/file_handle.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

bool writeAll(int fd, QByteArrayView bytes, const WriteCall &write) {
  qsizetype done = 0;
  while (done < bytes.size()) {
    const size_t rest = size_t(bytes.size() - done);
    const ssize_t put =
        write ? write(fd, bytes.data() + done, rest) : ::write(fd, bytes.data() + done, rest);
    if (put < 0 && errno == EINTR) continue;
    // A pipe opened non-blocking elsewhere (a standard output handed down): wait for room.
    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd room{fd, POLLOUT, 0};
      if (::poll(&room, 1, -1) < 0 && errno != EINTR) return false;
      continue;
    }
    if (put == 0) errno = ENOSPC;  // 0 would never end: the file takes no more
    if (put <= 0) return false;
    done += put;
  }
  return true;
}
