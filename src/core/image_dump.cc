#include "core/image_dump.h"

#include <QList>
#include <QString>
#include <algorithm>

#include "core/hex.h"
#include "core/image_layout.h"
#include "core/image_reader.h"

namespace {
// The whole images at the front, at most two: a second already means the start is unknown.
// Each length whose last entry names the first name is walked, at the cost of its bytes; past a
// few times the dump's size (a crafted dump can make every length a candidate) the search gives
// up, with `gaveUp` set: the start cannot be told then either.
QList<DumpSplit> imagesAtFront(const QByteArray &bytes, bool &gaveUp) {
  QList<DumpSplit> found;
  gaveUp = false;
  const char *data = bytes.constData();
  const quint32 header = getWord(data);
  const quint64 size = std::min<quint64>(quint64(bytes.size()), kMaxImageLength);
  quint64 budget = 4 * size + (quint64(1) << 20);
  for (quint64 length = kMinImageLength; length <= size && found.size() < 2; length += 4) {
    const quint32 start = header - quint32(length) + kEntrySize;
    if (getWord(data + length - 16) != start + 4) continue;
    if (length > budget) {
      gaveUp = true;
      break;
    }
    budget -= length;
    if (holdsImage(bytes, quint32(length), start)) found.append({start, quint32(length)});
  }
  return found;
}

DumpSplit counted(const QByteArray &bytes, quint32 start, quint32 length) {
  DumpSplit split{start, length, bytes.size() - qint64(length), 0};
  split.notErased =
      std::count_if(bytes.cbegin() + length, bytes.cend(), [](char c) { return c != char(0xFF); });
  return split;
}

QString described(const DumpSplit &image) {
  return QStringLiteral("%1 bytes laid out for %2")
      .arg(image.imageLength)
      .arg(hexAddress(image.start));
}

DumpSplit splitAt(const QByteArray &bytes, quint32 start) {
  const quint32 header = getWord(bytes.constData());
  const quint32 length = header - start + kEntrySize;
  if (holdsImage(bytes, length, start)) return counted(bytes, start, length);
  // A whole image for another address is a likelier mistake than damage.
  bool gaveUp = false;
  if (const QList<DumpSplit> found = imagesAtFront(bytes, gaveUp); found.size() == 1 && !gaveUp)
    throw WebupError(QStringLiteral("the image was laid out for %1, not %2")
                         .arg(hexAddress(found[0].start), hexAddress(start)));
  const QString made = QStringLiteral(
                           "Not a valid dump: its header word %1 and the start %2 make "
                           "the image %3 bytes long, ")
                           .arg(hexAddress(header), hexAddress(start))
                           .arg(length);
  if (length > quint64(bytes.size()))
    throw WebupError(made + QStringLiteral("more than the %1 bytes of the dump: it is damaged or "
                                           "cut short")
                                .arg(bytes.size()));
  if (length < kMinImageLength)
    throw WebupError(made + QStringLiteral("less than the smallest image (%1 bytes): it is "
                                           "damaged or laid out for another start")
                                .arg(kMinImageLength));
  return counted(bytes, start, length);  // the strict reader names the rule it breaks
}
}  // namespace

bool holdsImageAndMore(const QByteArray &bytes) {
  if (bytes.size() < qsizetype(kMinImageLength)) return false;
  bool gaveUp = false;
  const QList<DumpSplit> found = imagesAtFront(bytes, gaveUp);
  return !gaveUp && found.size() == 1 && found[0].imageLength < bytes.size();
}

DumpSplit splitDump(const QByteArray &bytes, std::optional<quint32> start) {
  if (bytes.size() < qsizetype(kMinImageLength))
    throw WebupError(QStringLiteral("Not a valid dump: %1 bytes is too short to hold a web image "
                                    "(at least %2)")
                         .arg(bytes.size())
                         .arg(kMinImageLength));
  if (start) return splitAt(bytes, *start);
  bool gaveUp = false;
  const QList<DumpSplit> found = imagesAtFront(bytes, gaveUp);
  if (gaveUp)
    throw DumpStartUnknown(
        "too many lengths would fit an image at the front of the dump to try them all");
  if (found.size() > 1)
    throw DumpStartUnknown(QStringLiteral("more than one image fits at the front of the dump: %1, "
                                          "or %2")
                               .arg(described(found[0]), described(found[1])));
  if (found.isEmpty())
    throw WebupError(
        "Not a valid dump: no whole web image lies at its front (damaged or cut "
        "short?); with the start address given, the rule it breaks is named");
  return counted(bytes, found[0].start, found[0].imageLength);
}
