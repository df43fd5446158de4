#include "core/image_layout.h"

#include <QtEndian>
#include <cstring>

#include "core/errors.h"

ImageLayout::ImageLayout(quint32 start, quint64 count, quint64 nameTotal, quint64 sizeTotal)
    : start_(start), count_(count), nameTotal_(nameTotal) {
  filesEnd_ = 4 + nameTotal + sizeTotal;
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
  e.NextAddr = index + 1ull == count_ ? 0 : address(length_ - kEntrySize * (index + 2ull));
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
  return {getWord(at), getWord(at + 4), getWord(at + 8), getWord(at + 12), getWord(at + 16)};
}

QByteArray layoutImage(quint32 start, const QList<ImageFileBytes> &files, DeviceLimits limits) {
  if (files.isEmpty()) throw WebupError("an image holds at least one file");
  quint64 nameTotal = 0, sizeTotal = 0;
  for (const ImageFileBytes &file : files) {
    nameTotal += file.name.size() + 1;
    sizeTotal += file.content.size();
  }
  const ImageLayout layout(start, files.size(), nameTotal, sizeTotal);
  const LayoutLimit limit = layout.limit();
  if (limit == LayoutLimit::ImageTooLong ||
      (limit != LayoutLimit::Fits && limits == DeviceLimits::Kept))
    throw WebupError("the files go past the limits of a web image");

  QByteArray image(qsizetype(layout.length()), '\0');
  char *data = image.data();
  putWord(data, layout.headerWord());
  quint32 offset = 4;
  for (quint32 k = 0; k < quint32(files.size()); ++k) {
    const ImageFileBytes &file = files[k];
    const quint32 nameOffset = offset;
    const quint32 nameLength = quint32(file.name.size()) + 1;
    std::memcpy(data + offset, file.name.constData(), file.name.size());  // NUL already 0
    offset += nameLength;
    std::memcpy(data + offset, file.content.constData(), file.content.size());
    offset += quint32(file.content.size());
    putEntry(data + layout.entryOffset(k),
             layout.entry(k, nameOffset, nameLength, quint32(file.content.size())));
  }
  return image;
}
