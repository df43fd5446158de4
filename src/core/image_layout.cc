/*
 * Computes an image's offsets and limits in 64 bits, and converts directory entries to and from
 * their five little-endian words.
 */
#include "core/image_layout.h"

#include <QtEndian>

ImageLayout::ImageLayout(quint32 start, quint64 count, quint64 nameTotal, quint64 sizeTotal)
    : start_(start), count_(count), nameTotal_(nameTotal) {
  filesEnd_ = 4 + nameTotal + sizeTotal;
  // For example, one file named "/a" holding 5 bytes gives P = 4 + 3 + 5 = 12 and D = 16, so four
  // filler bytes, and L = 36.
  directory_ = filesEnd_ / 4 * 4 + 4;  // never flush with P: 1 to 4 filler bytes
  length_ = directory_ + kEntrySize * count;
}

LayoutLimit ImageLayout::limit() const {
  if (count_ > kMaxImageFiles) return LayoutLimit::TooManyFiles;
  if (nameTotal_ > kMaxNameTotal) return LayoutLimit::NamesTooLong;
  if (length_ > kMaxImageLength) return LayoutLimit::ImageTooLong;
  return LayoutLimit::Fits;
}

DirectoryEntry ImageLayout::entry(quint32 index, quint32 nameOffset, quint32 nameLength,
                                  quint32 dataSize) const {
  DirectoryEntry e;
  // The last file's entry ends the chain with 0; any other entry's NextAddr points at the
  // following file's entry, whose offset the kit derives from L.
  e.NextAddr = index + 1ull == count_ ? 0 : address(webimg_entry_at(quint32(length_), index + 1));
  e.NameAddr = address(nameOffset);
  e.DataAddr = address(quint64(nameOffset) + nameLength);
  e.DataSize = dataSize;
  return e;
}

void putWord(char *at, quint32 value) { qToLittleEndian(value, at); }
quint32 getWord(const char *at) { return qFromLittleEndian<quint32>(at); }

void putEntry(char *at, const DirectoryEntry &entry) {
  putWord(at, entry.NextAddr);
  putWord(at + 4, entry.NameAddr);
  putWord(at + 8, entry.DataAddr);
  putWord(at + 12, entry.DataSize);
  putWord(at + 16, entry.Reserved);
}

DirectoryEntry getEntry(const char *at) {
  // The words are read in declaration order, Reserved last.
  return {getWord(at), getWord(at + 4), getWord(at + 8), getWord(at + 12), getWord(at + 16)};
}
