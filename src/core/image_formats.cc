/*
 * Writes an image as Intel HEX or as C source, and reads Intel HEX back into one contiguous run of
 * bytes with its start address. intelHex walks the image in records of at most 16 bytes, and emits
 * an extended linear address record whenever the upper 16 address bits change. readIntelHex checks
 * each line's form, length byte and checksum. It then tracks the base address from address records
 * and requires each data record to continue where the previous one ended.
 */
#include "core/image_formats.h"

#include "core/hex.h"

namespace {
constexpr int kRecordBytes = 16;
constexpr int kCBytesPerLine = 12;

void appendRecord(QByteArray &out, quint16 address, quint8 type, const char *data, int count) {
  // The checksum is the two's complement of the byte sum of count, address, type and data, so the
  // whole record sums to zero mod 256. For example, the end record 00 0000 01 sums to 01, which
  // gives FF.
  quint8 sum = quint8(count) + quint8(address >> 8) + quint8(address) + type;
  QByteArray record;
  record.append(char(count)).append(char(address >> 8)).append(char(address)).append(char(type));
  record.append(data, count);
  for (int i = 0; i < count; ++i) sum += quint8(data[i]);
  record.append(char(quint8(-sum)));
  out.append(':').append(record.toHex().toUpper()).append('\n');
}
}  // namespace

QByteArray intelHex(const QByteArray &image, quint32 start) {
  QByteArray out;
  qint64 upper = -1;  // the 64 KiB page the last linear address record named
  for (qsizetype at = 0; at < image.size();) {
    const quint64 address = quint64(start) + quint64(at);
    // Because -1 matches no page, the first data record is always preceded by an address record.
    if (qint64(address >> 16) != upper) {
      upper = qint64(address >> 16);
      const char page[2] = {char(upper >> 8), char(upper)};
      appendRecord(out, 0, 4, page, 2);
    }
    // Capping the count at the distance to the next 64 KiB boundary keeps a record's 16-bit offset
    // from wrapping. For example, address 0xFFF8 gives an 8-byte record, followed by a page record
    // for 0x0001.
    const qsizetype toBoundary = qsizetype(0x10000 - (address & 0xFFFF));
    const int count = int(std::min<qsizetype>({kRecordBytes, image.size() - at, toBoundary}));
    appendRecord(out, quint16(address), 0, image.constData() + at, count);
    at += count;
  }
  out.append(":00000001FF\n");
  return out;
}

QByteArray cSource(const QByteArray &image, quint32 start) {
  QByteArray out;
  out += "/* A web image packed by webup: " + QByteArray::number(image.size()) +
         " bytes laid out for 0x" + hexAddress(start).toLatin1() + ". */\n";
  out += "#include <stdint.h>\n\n";
  out += "const uint32_t webup_image_start = 0x" + hexAddress(start).toLatin1() + "u;\n";
  out += "const uint32_t webup_image_length = " + QByteArray::number(image.size()) + "u;\n";
  out += "const uint8_t webup_image[" + QByteArray::number(image.size()) + "] = {";
  for (qsizetype i = 0; i < image.size(); ++i) {
    out += i % kCBytesPerLine == 0 ? "\n   " : "";
    out += " 0x" + QByteArray::number(quint8(image[i]), 16).rightJustified(2, '0') + ",";
  }
  out += "\n};\n";
  return out;
}

bool looksLikeIntelHex(const QByteArray &text) {
  // Eleven characters is a colon plus the smallest record's ten hex digits: count, address, type
  // and checksum.
  if (text.size() < 11 || text[0] != ':') return false;
  for (qsizetype i = 1; i < 11; ++i)
    if (hexDigit(char16_t(quint8(text[i]))) < 0) return false;
  return true;
}

Parsed<HexImage> readIntelHex(const QByteArray &text) {
  HexImage image;
  quint64 base = 0;
  std::optional<quint64> next;  // where the next data record must begin
  bool ended = false;
  int lineNumber = 0;
  for (qsizetype at = 0; at < text.size();) {
    qsizetype end = text.indexOf('\n', at);
    if (end < 0) end = text.size();
    QByteArray line = text.mid(at, end - at);
    at = end + 1;
    ++lineNumber;
    if (line.endsWith('\r')) line.chop(1);
    if (line.isEmpty()) continue;
    const auto refuse = [&](const QString &why) {
      return Refusal{QStringLiteral("Intel HEX line %1: %2").arg(lineNumber).arg(why)};
    };
    if (ended) return refuse("a record after the end record");
    // An odd length means the colon plus whole byte pairs; the minimum of 11 is a record with no
    // data.
    if (line[0] != ':' || line.size() < 11 || line.size() % 2 == 0)
      return refuse("not a record (':', then pairs of hex digits)");
    for (qsizetype i = 1; i < line.size(); ++i)
      if (hexDigit(char16_t(quint8(line[i]))) < 0)
        return refuse("not a record (':', then pairs of hex digits)");
    const QByteArray record = QByteArray::fromHex(line.mid(1));
    const int count = quint8(record[0]);
    // Five bytes besides the data: the count, two address bytes, the type and the checksum.
    if (record.size() != count + 5) return refuse("its length byte does not match the line");
    quint8 sum = 0;
    for (const char c : record) sum += quint8(c);
    // Summing every byte, checksum included, gives zero for an intact record.
    if (sum != 0) return refuse("its checksum does not match");
    const quint16 offset = quint16(quint8(record[1]) << 8 | quint8(record[2]));
    const int type = quint8(record[3]);
    const QByteArray data = record.mid(4, count);
    switch (type) {
      case 0: {
        const quint64 address = base + offset;
        // Checked in 64 bits, so a record reaching past 4 GiB is refused rather than wrapped.
        if (address + quint64(count) > 0x100000000ull)
          return refuse("its bytes go past the 32-bit address space");
        if (!next) {
          image.start = quint32(address);
        } else if (address != *next) {
          return refuse(QStringLiteral("its bytes are at %1, not right after the last ones at %2: "
                                       "a web image is one run of bytes")
                            .arg(hexAddress(quint32(address)), hexAddress(quint32(*next))));
        }
        image.bytes += data;
        next = address + quint64(count);
        break;
      }
      case 1:
        ended = true;
        break;
      case 2:
      case 4:
        if (count != 2) return refuse("an address record holds 2 bytes");
        // Type 4 gives the upper 16 bits; type 2 gives a segment shifted left by 4, so 0x1000
        // becomes 0x10000.
        base = quint64(quint8(data[0]) << 8 | quint8(data[1])) << (type == 4 ? 16 : 4);
        break;
      case 3:
      case 5:
        break;  // where a program would start running: no part of the image
      default:
        return refuse(QStringLiteral("record type %1 is not one of Intel HEX's").arg(type));
    }
  }
  if (!ended) return Refusal{"the Intel HEX has no end record (:00000001FF): it was cut short"};
  if (!next) return Refusal{"the Intel HEX holds no data"};
  return image;
}
