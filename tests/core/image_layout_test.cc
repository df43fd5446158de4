/*
 * Pins down the bytes layoutImage writes and the sizes and limits ImageLayout computes. As the
 * rows show, an image is a header word, then each name with its NUL followed by its content, then
 * 1 to 4 filler bytes up to a multiple of 4, then one 20-byte entry per file in reverse file
 * order, file 0's last. The header word holds file 0's entry address; each entry holds the next
 * entry's address (0 at the end), the name and data addresses, the size and a zero word, all
 * little-endian 32-bit words.
 */
#include "core/image_layout.h"

#include <QTest>

#include "support/layout_image.h"

using Files = QList<ImageFileBytes>;
Q_DECLARE_METATYPE(Files)

namespace {
const Files kExample = {{"/index.htm", "0123456789"}, {"/js/app.js", "abcdefg"}};

// Lets rows be written as spaced words such as "40010000"; nul adds the terminating NUL that every
// stored name carries.
QByteArray hex(const char *text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }
QByteArray nul(const char *text) { return QByteArray(text) + '\0'; }
}  // namespace

class ImageLayoutTest : public QObject {
  Q_OBJECT
 private slots:
  void bytes_data() {
    QTest::addColumn<quint32>("start");
    QTest::addColumn<Files>("files");
    QTest::addColumn<QByteArray>("image");

    // Names and contents end at 4+11+10+11+7 = 43, one filler byte brings the directory to 44;
    // file 1's entry sits there (0x12C) and file 0's at 64 (0x140), the header word.
    QTest::newRow("two files, one filler byte")
        << 0x100u << kExample
        << hex("40010000") + nul("/index.htm") + "0123456789" + nul("/js/app.js") + "abcdefg" +
               hex("00") + hex("00000000 19010000 24010000 07000000 00000000") +
               hex("2c010000 04010000 0f010000 0a000000 00000000");

    // The files end at 44, already a multiple of 4, so four filler bytes are added rather than
    // none.
    QTest::newRow("P a multiple of 4: four filler bytes")
        << 0x100u << Files{{"/index.htm", "0123456789"}, {"/js/app.js", "abcdefgh"}}
        << hex("44010000") + nul("/index.htm") + "0123456789" + nul("/js/app.js") + "abcdefgh" +
               hex("00000000") + hex("00000000 19010000 24010000 08000000 00000000") +
               hex("30010000 04010000 0f010000 0a000000 00000000");

    QTest::newRow("single file, start 0: addresses are offsets")
        << 0u << Files{{"a", "xyz"}}
        << hex("0c000000") + nul("a") + "xyz" + hex("000000") +
               hex("00000000 04000000 06000000 03000000 00000000");

    QTest::newRow("zero-length file: its data address is the next name's")
        << 0x10u << Files{{"a", ""}, {"b", "hi"}}
        << hex("30000000") + nul("a") + nul("b") + "hi" + hex("0000") +
               hex("00000000 16000000 18000000 02000000 00000000") +
               hex("1c000000 14000000 16000000 00000000 00000000");

    QTest::newRow("last file empty: its data address is the filler's")
        << 0u << Files{{"a", "xy"}, {"b", ""}}
        << hex("20000000") + nul("a") + "xy" + nul("b") + hex("0000") +
               hex("00000000 08000000 0a000000 00000000 00000000") +
               hex("0c000000 04000000 06000000 02000000 00000000");

    // 0xFFFFFFF0 + 64 wraps to the header word 0x30, and file 0's content begins at 0xFFFFFFFF.
    QTest::newRow("start FFFFFFF0: addresses wrap through 0")
        << 0xFFFFFFF0u << kExample
        << hex("30000000") + nul("/index.htm") + "0123456789" + nul("/js/app.js") + "abcdefg" +
               hex("00") + hex("00000000 09000000 14000000 07000000 00000000") +
               hex("1c000000 f4ffffff ffffffff 0a000000 00000000");

    QTest::newRow("names hold GBK bytes unchanged")
        << 0u << Files{{hex("2fcbb5c3f7"), "x"}}
        << hex("0c000000 2fcbb5c3f700 78 00") + hex("00000000 04000000 0a000000 01000000 00000000");
  }
  void bytes() {
    QFETCH(quint32, start);
    QFETCH(Files, files);
    QFETCH(QByteArray, image);
    QCOMPARE(layoutImage(start, files).toHex(' '), image.toHex(' '));
  }

  void sizesOfTheWorkedExample() {
    // Start, file count, name bytes with NULs (11+11) and content bytes (10+7), the same two files
    // as the first bytes row.
    const ImageLayout layout(0x100, 2, 22, 17);
    QCOMPARE(layout.filesEnd(), 43u);
    QCOMPARE(layout.directoryOffset(), 44u);
    QCOMPARE(layout.length(), 84u);
    QCOMPARE(layout.headerWord(), 0x140u);
    QCOMPARE(layout.entryOffset(0), 64u);
    QCOMPARE(layout.entryOffset(1), 44u);
  }

  void limits_data() {
    QTest::addColumn<quint64>("count");
    QTest::addColumn<quint64>("nameTotal");
    QTest::addColumn<quint64>("sizeTotal");
    QTest::addColumn<int>("limit");
    QTest::newRow("65,536 files fit") << 65536ull << 65535ull << 0ull << int(LayoutLimit::Fits);
    QTest::newRow("65,537 files") << 65537ull << 65535ull << 0ull << int(LayoutLimit::TooManyFiles);
    QTest::newRow("65,536 bytes of names")
        << 1ull << 65536ull << 0ull << int(LayoutLimit::NamesTooLong);
    // 4 + 2 + 0xFFFFFFE1 = 0xFFFFFFE7; one filler byte and a 20-byte entry give 0xFFFFFFFC, the
    // longest length that fits.
    QTest::newRow("longest image") << 1ull << 2ull << 0xFFFFFFE1ull << int(LayoutLimit::Fits);
    // Files end at 0xFFFFFFE8, a multiple of 4, so four filler bytes and the entry reach 2^32,
    // past 32 bits.
    QTest::newRow("one byte more")
        << 1ull << 2ull << 0xFFFFFFE2ull << int(LayoutLimit::ImageTooLong);
    QTest::newRow("content past 32 bits")
        << 1ull << 2ull << 0x100000000ull << int(LayoutLimit::ImageTooLong);
  }
  void limits() {
    QFETCH(quint64, count);
    QFETCH(quint64, nameTotal);
    QFETCH(quint64, sizeTotal);
    QFETCH(int, limit);
    QCOMPARE(int(ImageLayout(0, count, nameTotal, sizeTotal).limit()), limit);
  }
};

QTEST_GUILESS_MAIN(ImageLayoutTest)
#include "image_layout_test.moc"
