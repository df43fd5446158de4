#pragma once

// An open descriptor that closes itself, and the one loop that writes every byte to one.

#include <sys/types.h>

#include <QByteArrayView>
#include <functional>
#include <utility>

// Owns a descriptor: closed when the handle goes, unless released first (to close it by hand and
// see what close says, which a write's last error can hide in).
class FileHandle {
 public:
  explicit FileHandle(int fd = -1) : fd_(fd) {}
  FileHandle(FileHandle &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileHandle &operator=(FileHandle &&other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~FileHandle();

  int get() const { return fd_; }
  bool isOpen() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// write(2) as writeAll calls it; a seam for tests that make a write fail.
using WriteCall = std::function<ssize_t(int fd, const char *data, size_t size)>;

// Every byte to an open descriptor: goes on after EINTR and a short write, and waits for room
// when it is a pipe that was made non-blocking. False, with errno set, when the reader has gone
// or the write fails (ENOSPC for a write that takes nothing).
bool writeAll(int fd, QByteArrayView bytes, const WriteCall &write = {});
