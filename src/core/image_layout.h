#pragma once

// The byte layout of a web image, computed in one place for the builder, the reader and tests.
//
//   offset 0      header word: device address of the directory entry of file 0
//   offset 4      stored name of file 0 (NUL included), its content, name of file 1, content...
//   offset P      filler up to D, 1 to 4 bytes (4 when P is already a multiple of 4)
//   offset D      directory entries, 20 bytes each, of files N-1 down to 0
//   offset L-20   entry of file 0
//
// Every number in the image is 32-bit little-endian; a device address is S + offset modulo 2^32.

#include <QByteArray>
#include <QList>

#include "webimg/webimg_layout.h"

// The geometry and the limits are the device kit's: file indexes and the name total are 16-bit
// on the device side.
constexpr quint64 kMaxImageFiles = WEBIMG_MAX_FILES;
constexpr quint64 kMaxNameTotal = WEBIMG_MAX_NAME_TOTAL;
constexpr quint64 kMaxImageLength = 0xFFFFFFFFu;
constexpr quint32 kEntrySize = WEBIMG_ENTRY_SIZE;
// The smallest image: header word, a one-byte name and its NUL, filler, one entry.
constexpr quint32 kMinImageLength = WEBIMG_MIN_LENGTH;

struct DirectoryEntry {
  quint32 NextAddr = 0;
  quint32 NameAddr = 0;
  quint32 DataAddr = 0;
  quint32 DataSize = 0;
  quint32 Reserved = 0;
};

enum class LayoutLimit { Fits, TooManyFiles, NamesTooLong, ImageTooLong };

// The sizes of an image of `count` files whose stored names (NULs included) add up to
// nameTotal bytes and whose contents add up to sizeTotal bytes. Computed in 64 bits, so a
// caller can see a length that passes 32 bits before anything wraps.
class ImageLayout {
 public:
  ImageLayout(quint32 start, quint64 count, quint64 nameTotal, quint64 sizeTotal);

  LayoutLimit limit() const;
  quint32 start() const { return start_; }
  quint64 count() const { return count_; }
  quint64 filesEnd() const { return filesEnd_; }          // P
  quint64 directoryOffset() const { return directory_; }  // D
  quint64 length() const { return length_; }              // L

  // Valid only when limit() is Fits.
  quint32 headerWord() const { return address(length_ - kEntrySize); }
  quint32 entryOffset(quint32 index) const { return webimg_entry_at(quint32(length_), index); }
  quint32 address(quint64 offset) const { return quint32(start_ + offset); }
  DirectoryEntry entry(quint32 index, quint32 nameOffset, quint32 nameLength,
                       quint32 dataSize) const;

 private:
  quint32 start_;
  quint64 count_, nameTotal_, filesEnd_, directory_, length_;
};

void putWord(char *at, quint32 value);
quint32 getWord(const char *at);
void putEntry(char *at, const DirectoryEntry &entry);
DirectoryEntry getEntry(const char *at);
