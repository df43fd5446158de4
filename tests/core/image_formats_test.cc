/*
 * Checks the text forms of a web image: intelHex writes Intel HEX that readIntelHex must read back
 * to the same start and bytes, readIntelHex refuses broken input with exact messages, and cSource
 * writes a C array. The round trip also parses the emitted records by hand, tracking the upper
 * address from type 04 records, so record length and 64 KiB boundaries are checked apart from the
 * reader.
 */
#include "core/image_formats.h"

#include <QTest>

namespace {
// Byte i is i*7+3 cut to 8 bits; since 7 is odd the pattern runs through all 256 values before
// repeating, so a byte at a wrong offset shows up.
QByteArray counting(qsizetype size) {
  QByteArray bytes(size, '\0');
  for (qsizetype i = 0; i < size; ++i) bytes[i] = char(i * 7 + 3);
  return bytes;
}
}  // namespace

class ImageFormatsTest : public QObject {
  Q_OBJECT
 private slots:
  // Each record as a programmer reads it: the linear address record first, 16 bytes a record,
  // the end record last.
  void intelHexRecords() {
    QByteArray image;
    for (int i = 0; i < 18; ++i) image.append(char(i));
    // The type 04 record sets the upper address half to 0x0001 for start 0x10000; its checksum F9
    // is the two's complement of 02+00+00+04+00+01 = 07.
    QCOMPARE(intelHex(image, 0x10000), QByteArray(":020000040001F9\n"
                                                  ":10000000000102030405060708090A0B0C0D0E0F78\n"
                                                  ":020010001011CD\n"
                                                  ":00000001FF\n"));
  }

  // Any image at any address comes back as it went in; no record is longer than 16 bytes or
  // crosses a 64 KiB boundary, where a new linear address record comes first.
  void intelHexGivesTheBytesBack_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<quint32>("start");
    QTest::newRow("small, at 0x10000") << 28 << 0x10000u;
    // The low address 0xFFF6 leaves room for 10 bytes before 0x20000, where a new type 04 record
    // must begin.
    QTest::newRow("across a 64 KiB boundary, unaligned") << 100 << 0x1FFF6u;
    QTest::newRow("several pages, in a Cortex-M's flash") << 200000 << 0x08004000u;
    QTest::newRow("at address 0") << 40 << 0u;
    QTest::newRow("the end of the address space") << 32 << 0xFFFFFFE0u;
  }
  void intelHexGivesTheBytesBack() {
    QFETCH(int, size);
    QFETCH(quint32, start);
    const QByteArray image = counting(size);
    const QByteArray text = intelHex(image, start);
    QVERIFY(looksLikeIntelHex(text));
    const Parsed<HexImage> read = readIntelHex(text);
    QVERIFY2(read, qPrintable(read.reason()));
    QCOMPARE(read->start, start);
    QCOMPARE(read->bytes.toHex(), image.toHex());
    // Upper address bits from the latest type 04 record, kept in 64 bits so adding the offset
    // cannot wrap at the end of the address space.
    quint64 upper = 0;
    for (const QByteArray &line : text.split('\n')) {
      if (line.isEmpty()) continue;
      // Skips the ':' and turns the hex pairs into bytes: count, address high, address low, type,
      // data, checksum.
      const QByteArray record = QByteArray::fromHex(line.mid(1));
      const int count = quint8(record[0]), type = quint8(record[3]);
      if (type == 4) upper = quint64(quint8(record[4]) << 8 | quint8(record[5])) << 16;
      if (type != 0) continue;
      const quint64 address = upper + quint64(quint8(record[1]) << 8 | quint8(record[2]));
      QVERIFY(count <= 16);
      // A data record may end exactly at a 64 KiB page: low 0xFFF6 with count 10 gives 0x10000 and
      // passes, 11 would not.
      QVERIFY2((address & 0xFFFF) + quint64(count) <= 0x10000, line.constData());
    }
    QVERIFY(text.endsWith(":00000001FF\n"));
  }

  // What a HEX file from elsewhere may hold and still be one image: CRLF lines, segment
  // addresses, a start address record.
  void intelHexFromElsewhere() {
    // The type 02 record gives segment 0x1000, which is multiplied by 16 to base 0x10000; the type
    // 05 start address record adds no bytes.
    const Parsed<HexImage> read = readIntelHex(
        ":020000021000EC\r\n:0400000001020304F2\r\n:0400000500000000F7\r\n:00000001FF\r\n");
    QVERIFY2(read, qPrintable(read.reason()));
    QCOMPARE(read->start, 0x10000u);
    QCOMPARE(read->bytes, QByteArray("\x01\x02\x03\x04"));
  }

  void intelHexRefused_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a checksum") << QByteArray(":0400000001020304F3\n:00000001FF\n")
                                << "Intel HEX line 1: its checksum does not match";
    QTest::newRow("a hole") << QByteArray(":0100000001FE\n:0100020002FB\n:00000001FF\n")
                            << "Intel HEX line 2: its bytes are at 00000002, not right after the "
                               "last ones at 00000001: a web image is one run of bytes";
    QTest::newRow("cut short") << QByteArray(":0100000001FE\n")
                               << "the Intel HEX has no end record (:00000001FF): it was cut "
                                  "short";
    QTest::newRow("after the end") << QByteArray(":0100000001FE\n:00000001FF\n:0100010002FC\n")
                                   << "Intel HEX line 3: a record after the end record";
    QTest::newRow("not a record") << QByteArray(":0100000001FE\nhello\n:00000001FF\n")
                                  << "Intel HEX line 2: not a record (':', then pairs of hex "
                                     "digits)";
    // The length byte says 5, but the line holds one data byte before its checksum.
    QTest::newRow("a length that lies") << QByteArray(":0500000001FA\n:00000001FF\n")
                                        << "Intel HEX line 1: its length byte does not match "
                                           "the line";
    QTest::newRow("no data") << QByteArray(":00000001FF\n") << "the Intel HEX holds no data";
  }
  void intelHexRefused() {
    QFETCH(QByteArray, text);
    QFETCH(QString, reason);
    const Parsed<HexImage> read = readIntelHex(text);
    QVERIFY(!read);
    QCOMPARE(read.reason(), reason);
  }

  // The C source names the array, its length and its start, and lists every byte.
  void cSourceHoldsTheImage() {
    // The explicit length 4 keeps the leading NUL in the array; 0xfe and 0xff check that high
    // bytes are written as plain hex.
    const QByteArray text = cSource(QByteArray("\x00\x01\xfe\xff", 4), 0x10000);
    QVERIFY2(text.contains("#include <stdint.h>"), text.constData());
    QVERIFY2(text.contains("const uint32_t webup_image_start = 0x00010000u;"), text.constData());
    QVERIFY2(text.contains("const uint32_t webup_image_length = 4u;"), text.constData());
    QVERIFY2(text.contains("const uint8_t webup_image[4] = {\n    0x00, 0x01, 0xfe, 0xff,\n};"),
             text.constData());
  }
};

QTEST_GUILESS_MAIN(ImageFormatsTest)
#include "image_formats_test.moc"
