#include "core/image_dump.h"

#include <QTest>
#include <optional>

#include "core/image_layout.h"
#include "core/image_reader.h"
#include "support/layout_image.h"
#include "support/test_image.h"

namespace {
// 84 bytes at 0x100; the header word is 0x140, the entry of file 0 at offset 64.
QByteArray example() {
  return layoutImage(0x100, {{"/index.htm", "0123456789"}, {"/js/app.js", "abcdefg"}});
}
QByteArray erased(int n) { return QByteArray(n, char(0xFF)); }

// A whole image of 64 bytes at 0 whose first 32 bytes are a whole image at 32 as well: file 0's
// content holds a filler and the entry of a one-byte file.
QByteArray twoImagesInOne() {
  QByteArray content = "x" + QByteArray(4, '\0') + QByteArray(20, '\0') + "yyyyyyyy";
  putEntry(content.data() + 5, {0, 32 + 4, 32 + 7, 1, 0});
  return layoutImage(0, {{"/a", content}});
}
}  // namespace

class ImageDumpTest : public QObject {
  Q_OBJECT
 private slots:
  void twoImagesInOneHoldsBoth() {
    const QByteArray bytes = twoImagesInOne();
    QCOMPARE(bytes.size(), 64);
    QVERIFY(holdsImage(bytes, 64, 0));
    QVERIFY(holdsImage(bytes, 32, 32));
  }

  void split_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<std::optional<quint32>>("start");
    QTest::addColumn<QString>("error");  // a part of the reason; empty when it splits
    QTest::addColumn<bool>("startUnknown");
    QTest::addColumn<quint32>("laidOutFor");
    QTest::addColumn<quint32>("length");
    QTest::addColumn<qint64>("trailing");
    QTest::addColumn<qint64>("notErased");
    const auto none = std::optional<quint32>();
    const auto at100 = std::optional<quint32>(0x100);
    const QByteArray good = example();
    QByteArray dirty = good + erased(1000);
    dirty[84] = 0;
    dirty[500] = 0x12;
    dirty[1083] = char(0xFE);
    QByteArray broken = good + erased(100);  // file 1's name no longer follows file 0's content
    putWord(broken.data() + 44 + 4, 0x100 + 30);
    QByteArray noHeader = erased(96);
    putWord(noHeader.data(), 0);

    QTest::newRow("exact image") << good << none << "" << false << 0x100u << 84u << 0ll << 0ll;
    QTest::newRow("exact image, start given")
        << good << at100 << "" << false << 0x100u << 84u << 0ll << 0ll;
    QTest::newRow("erased tail") << good + erased(1000) << none << "" << false << 0x100u << 84u
                                 << 1000ll << 0ll;
    QTest::newRow("erased tail, start given")
        << good + erased(1000) << at100 << "" << false << 0x100u << 84u << 1000ll << 0ll;
    QTest::newRow("tail not all erased")
        << dirty << none << "" << false << 0x100u << 84u << 1000ll << 3ll;
    QTest::newRow("tail not all erased, start given")
        << dirty << at100 << "" << false << 0x100u << 84u << 1000ll << 3ll;
    QTest::newRow("zeros after the image")
        << good + QByteArray(16, '\0') << none << "" << false << 0x100u << 84u << 16ll << 16ll;
    QTest::newRow("a tail that is no multiple of 4")
        << good + erased(3) << none << "" << false << 0x100u << 84u << 3ll << 0ll;
    QTest::newRow("two images fit, start given")
        << twoImagesInOne() + erased(8) << std::optional<quint32>(0) << "" << false << 0u << 64u
        << 8ll << 0ll;
    QTest::newRow("a broken image is left to the reader")
        << broken << at100 << "" << false << 0x100u << 84u << 100ll << 0ll;

    QTest::newRow("length past the end")
        << good.left(60) << at100
        << "Not a valid dump: its header word 00000140 and the start 00000100 make the image 84 "
           "bytes long, more than the 60 bytes of the dump: it is damaged or cut short"
        << false << 0u << 0u << 0ll << 0ll;
    QTest::newRow("length below the smallest image")
        << noHeader << std::optional<quint32>(12)
        << "make the image 8 bytes long, less than the smallest image (28 bytes)" << false << 0u
        << 0u << 0ll << 0ll;
    QTest::newRow("wrong start given")
        << good + erased(1000) << std::optional<quint32>(0x200)
        << "the image was laid out for 00000100, not 00000200" << false << 0u << 0u << 0ll << 0ll;
    QTest::newRow("no start, no image found")
        << broken << none << "Not a valid dump: no whole web image lies at its front" << false << 0u
        << 0u << 0ll << 0ll;
    QTest::newRow("no start, two images fit")
        << twoImagesInOne() + erased(8) << none
        << "more than one image fits at the front of the dump: 32 bytes laid out for 00000020, "
           "or 64 bytes laid out for 00000000"
        << true << 0u << 0u << 0ll << 0ll;
    // Crafted so that every length is worth a walk: given up past a budget, not walked through.
    QTest::newRow("no start, every length a candidate")
        << everyLengthACandidate(4 << 20) << none
        << "too many lengths would fit an image at the front of the dump to try them all" << true
        << 0u << 0u << 0ll << 0ll;
    QTest::newRow("too short") << erased(24) << none
                               << "Not a valid dump: 24 bytes is too short to hold a web image "
                                  "(at least 28)"
                               << false << 0u << 0u << 0ll << 0ll;
  }
  void split() {
    QFETCH(QByteArray, bytes);
    QFETCH(std::optional<quint32>, start);
    QFETCH(QString, error);
    QFETCH(bool, startUnknown);
    try {
      const DumpSplit split = splitDump(bytes, start);
      QVERIFY2(error.isEmpty(), "split");
      QTEST(split.start, "laidOutFor");
      QTEST(split.imageLength, "length");
      QTEST(split.trailing, "trailing");
      QTEST(split.notErased, "notErased");
    } catch (const DumpStartUnknown &unknown) {
      QVERIFY2(startUnknown, qPrintable(unknown.message()));
      QVERIFY2(unknown.message().contains(error), qPrintable(unknown.message()));
    } catch (const WebupError &refused) {
      QVERIFY2(!error.isEmpty() && !startUnknown, qPrintable(refused.message()));
      QVERIFY2(refused.message().contains(error), qPrintable(refused.message()));
    }
  }

  // Asked of the bytes alone, without a throw, it answers what the split without a start finds:
  // one whole image at the front, and bytes after it.
  void imageAndMore_data() { split_data(); }
  void imageAndMore() {
    QFETCH(QByteArray, bytes);
    QFETCH(std::optional<quint32>, start);
    QFETCH(QString, error);
    QFETCH(qint64, trailing);
    if (start) QSKIP("the split is told a start; the question is not");
    QCOMPARE(holdsImageAndMore(bytes), error.isEmpty() && trailing > 0);
  }

  // What is split off is what the strict reader then reads: the files of the image, in place.
  void imagePartReadsBack() {
    const QByteArray dump = example() + erased(4096);
    const DumpSplit split = splitDump(dump, std::nullopt);
    const ImageContents image = readImage(dump.left(split.imageLength), split.start);
    QCOMPARE(image.files.size(), 2);
    QCOMPARE(dump.mid(image.files[1].dataOffset, image.files[1].size), QByteArray("abcdefg"));
  }
};

QTEST_GUILESS_MAIN(ImageDumpTest)
#include "image_dump_test.moc"
