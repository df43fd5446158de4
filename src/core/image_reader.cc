#include "core/image_reader.h"

#include <cstring>
#include <vector>

#include "core/errors.h"
#include "core/image_layout.h"

namespace {
// The smallest image: header word, a one-byte name, one filler byte, one entry.
constexpr qsizetype kMinImage = 4 + 1 + 3 + kEntrySize;

QString hex(quint32 value) { return QStringLiteral("%1").arg(value, 8, 16, QChar('0')).toUpper(); }

[[noreturn]] void fail(const QString &why) { throw WebupError("Not a valid web image: " + why); }
}  // namespace

ImageContents readImage(const QByteArray &image, std::optional<quint32> start) {
  const qsizetype length = image.size();
  if (length < kMinImage)
    fail(QStringLiteral("%1 bytes is too short (at least %2)").arg(length).arg(kMinImage));
  if (length % 4 != 0)
    fail(QStringLiteral("its length, %1 bytes, is not a multiple of 4").arg(length));
  if (quint64(length) > kMaxImageLength) fail("it is longer than 4 GiB");

  const char *data = image.constData();
  const quint32 L = quint32(length);
  const quint32 header = getWord(data);
  ImageContents contents;
  contents.length = L;
  contents.start = start ? *start : quint32(header - L + kEntrySize);
  const quint32 S = contents.start;

  // Entries lie at L - 20, L - 40, ... down to no lower than just past one name and its filler.
  const quint32 entrySlots = (L - 8) / kEntrySize;
  std::vector<bool> seen(entrySlots, false);
  quint32 addr = header;
  for (;;) {
    const quint32 offset = addr - S;
    const QString where = contents.files.isEmpty()
                              ? QStringLiteral("the header word %1").arg(hex(addr))
                              : QStringLiteral("the entry at %1 names the next entry %2")
                                    .arg(hex(contents.files.last().entryAddr), hex(addr));
    if (offset >= L) fail(where + ", which lies outside the image");
    if ((L - offset) % kEntrySize != 0 || (L - offset) / kEntrySize > entrySlots)
      fail(where + ", which is not the start of a directory entry");
    const quint32 slot = (L - offset) / kEntrySize - 1;
    if (seen[slot]) fail(where + ", which was visited before: the chain loops");
    seen[slot] = true;

    const DirectoryEntry e = getEntry(data + offset);
    ImageEntry file;
    file.entryAddr = addr;
    file.nameAddr = e.NameAddr;
    file.dataAddr = e.DataAddr;
    file.size = e.DataSize;

    const quint32 nameOffset = e.NameAddr - S;
    if (nameOffset < 4 || nameOffset >= L)
      fail(QStringLiteral("the name of the entry at %1 lies outside the image").arg(hex(addr)));
    const char *nul = static_cast<const char *>(std::memchr(data + nameOffset, 0, L - nameOffset));
    if (!nul) fail(QStringLiteral("the name at %1 has no end in the image").arg(hex(e.NameAddr)));
    file.name = QByteArray(data + nameOffset, nul - (data + nameOffset));

    const quint32 dataOffset = e.DataAddr - S;
    if (dataOffset < 4 || dataOffset > L || e.DataSize > L - dataOffset)
      fail(QStringLiteral("the content of the entry at %1 (%2 bytes at %3) runs past the end")
               .arg(hex(addr), QString::number(e.DataSize), hex(e.DataAddr)));
    file.dataOffset = dataOffset;
    contents.files.append(file);

    if (e.NextAddr == 0) break;
    addr = e.NextAddr;
  }
  return contents;
}
