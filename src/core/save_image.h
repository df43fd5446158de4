#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QString>

#include "core/errors.h"

// A save that failed: the message is the window's designed text; the path and the system's
// error number let the command line say it in its own words.
class SaveError : public WebupError {
 public:
  SaveError(const QString &message, QByteArray path, int error)
      : WebupError(message), path_(std::move(path)), error_(error) {}
  const QByteArray &path() const { return path_; }
  int error() const { return error_; }  // errno, or 0 when the system gave none

 private:
  QByteArray path_;
  int error_;
};

// The system calls a save is made of. Abstract so that tests can make any one of them fail or
// stop the process there; saveImage(path, image) uses the real ones.
class SaveCalls {
 public:
  virtual ~SaveCalls() = default;
  virtual int makeTemp(char *pattern);  // mkostemp
  virtual ssize_t write(int fd, const char *data, size_t size);
  virtual int reserve(int fd, off_t size);  // room on the disk, the file's length unchanged
  virtual int sync(int fd);
  virtual int close(int fd);
  virtual int rename(const char *from, const char *to);
  virtual int syncFolder(const char *folder);
};

// Saves the image so that the file always holds the old image or the new one, whole, also after
// a crash or a power loss: the new bytes go to a temporary file beside it, which is synced,
// renamed over the old one, and the folder synced. A folder that refuses the temporary file but
// holds a file that may be written gets that file overwritten in place (room reserved first, so
// a full disk leaves it whole). A device or FIFO named as target is written to in place.
// Throws SaveError "Cannot create file \"%s\". %s" or "Stream write error".
void saveImage(const QString &path, const QByteArray &image);
void saveImage(const QString &path, const QByteArray &image, SaveCalls &calls);

// The path as the file system's bytes (a QString path goes through pathBytes).
void saveImage(const QByteArray &path, const QByteArray &image, SaveCalls &calls);
