#include "core/image_reader.h"

#include <QRandomGenerator>
#include <QTest>
#include <optional>

#include "core/errors.h"
#include "core/image_layout.h"

namespace {
// The worked example at 0x100: entry of file 1 at offset 44, of file 0 at 64, L = 84.
QByteArray example() {
  return layoutImage(0x100, {{"/index.htm", "0123456789"}, {"/js/app.js", "abcdefg"}});
}
QByteArray patched(QByteArray image, int offset, quint32 word) {
  putWord(image.data() + offset, word);
  return image;
}
}  // namespace

class ImageReaderTest : public QObject {
  Q_OBJECT
 private slots:
  void readsTheChainInOrder() {
    const QByteArray image = example();
    for (const std::optional<quint32> start : {std::optional<quint32>(), std::optional(0x100u)}) {
      const ImageContents contents = readImage(image, start);
      QCOMPARE(contents.start, 0x100u);
      QCOMPARE(contents.length, 84u);
      QCOMPARE(contents.files.size(), 2);
      QCOMPARE(contents.files[0].name, QByteArray("/index.htm"));
      QCOMPARE(contents.files[0].entryAddr, 0x140u);
      QCOMPARE(contents.files[0].nameAddr, 0x104u);
      QCOMPARE(contents.files[0].dataAddr, 0x10Fu);
      QCOMPARE(image.mid(contents.files[0].dataOffset, contents.files[0].size),
               QByteArray("0123456789"));
      QCOMPARE(contents.files[1].name, QByteArray("/js/app.js"));
      QCOMPARE(contents.files[1].entryAddr, 0x12Cu);
      QCOMPARE(image.mid(contents.files[1].dataOffset, contents.files[1].size),
               QByteArray("abcdefg"));
    }
  }

  void roundTrip_data() {
    QTest::addColumn<quint32>("start");
    QTest::addColumn<int>("count");
    QTest::newRow("one file at 0") << 0u << 1;
    QTest::newRow("many files across the top of memory") << 0xFFFFFF00u << 40;
    QTest::newRow("a few at 10000") << 0x10000u << 7;
  }
  void roundTrip() {
    QFETCH(quint32, start);
    QFETCH(int, count);
    QList<ImageFileBytes> files;
    for (int i = 0; i < count; ++i)
      files.append({"/f" + QByteArray::number(i), QByteArray(i * 7 % 13, char('a' + i % 26))});
    const QByteArray image = layoutImage(start, files);
    const ImageContents contents = readImage(image);
    QCOMPARE(contents.start, start);
    QCOMPARE(contents.files.size(), count);
    for (int i = 0; i < count; ++i) {
      QCOMPARE(contents.files[i].name, files[i].name);
      QCOMPARE(image.mid(contents.files[i].dataOffset, contents.files[i].size), files[i].content);
    }
  }

  void refusals_data() {
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<std::optional<quint32>>("start");
    QTest::addColumn<QString>("reason");
    const auto derived = std::optional<quint32>();
    const auto at100 = std::optional<quint32>(0x100);
    const QByteArray good = example();

    QTest::newRow("empty") << QByteArray() << derived << "too short";
    QTest::newRow("shorter than one file") << QByteArray(24, '\0') << derived << "too short";
    QTest::newRow("not a multiple of 4") << good + "xy" << derived << "not a multiple of 4";
    QTest::newRow("header outside") << patched(good, 0, 0x100 + 84) << at100 << "outside the image";
    QTest::newRow("header below the start")
        << patched(good, 0, 0xF0) << at100 << "outside the image";
    QTest::newRow("header between entries")
        << patched(good, 0, 0x100 + 60) << at100 << "not the start of a directory entry";
    QTest::newRow("header at the first name")
        << patched(good, 0, 0x100 + 4) << at100 << "not the start of a directory entry";
    QTest::newRow("next outside") << patched(good, 64, 0x100 + 84) << derived
                                  << "outside the image";
    QTest::newRow("next between entries")
        << patched(good, 64, 0x100 + 50) << derived << "not the start of a directory entry";
    QTest::newRow("next to itself") << patched(good, 64, 0x140) << derived << "the chain loops";
    QTest::newRow("loop back to the first")
        << patched(good, 44, 0x140) << derived << "the chain loops";
    QTest::newRow("name outside") << patched(good, 68, 0x100 + 84) << derived
                                  << "name of the entry at 00000140 lies outside";
    QTest::newRow("name on the header") << patched(good, 68, 0x100) << derived << "lies outside";
    QTest::newRow("name without NUL")
        << patched(patched(good, 68, 0x100 + 80), 80, 0xFFFFFFFF) << derived << "has no end";
    QTest::newRow("data past the end") << patched(good, 56, 1000) << derived << "runs past the end";
    QTest::newRow("data far past the end, size wraps")
        << patched(patched(good, 52, 0x100 + 80), 56, 0xFFFFFFF0) << derived << "runs past the end";
    QTest::newRow("data outside") << patched(good, 72, 0x100 + 200) << derived
                                  << "runs past the end";
    QTest::newRow("start that does not fit")
        << good << std::optional<quint32>(0x200) << "outside the image";
  }
  void refusals() {
    QFETCH(QByteArray, image);
    QFETCH(std::optional<quint32>, start);
    QFETCH(QString, reason);
    try {
      readImage(image, start);
      QFAIL("accepted");
    } catch (const WebupError &error) {
      QVERIFY2(error.message().startsWith("Not a valid web image: "), qPrintable(error.message()));
      QVERIFY2(error.message().contains(reason), qPrintable(error.message()));
    }
  }

  // Damage anywhere gives either an error or files that lie wholly inside the image.
  void randomDamageStaysInside() {
    QList<ImageFileBytes> files;
    for (int i = 0; i < 6; ++i)
      files.append({"/f" + QByteArray::number(i), QByteArray(i * 5, 'c')});
    const QByteArray good = layoutImage(0x10000, files);
    QRandomGenerator random(1234);
    int refused = 0;
    for (int round = 0; round < 5000; ++round) {
      QByteArray image = good;
      for (int n = random.bounded(1, 4); n > 0; --n) {
        const int at = random.bounded(int(image.size()));
        image[at] = char(random.bounded(3) == 0 ? random.bounded(256)
                                                : image[at] ^ (1 << random.bounded(8)));
      }
      try {
        const ImageContents contents =
            readImage(image, random.bounded(2) ? std::optional(0x10000u) : std::nullopt);
        for (const ImageEntry &file : contents.files)
          QVERIFY(quint64(file.dataOffset) + file.size <= quint64(image.size()));
      } catch (const WebupError &) {
        ++refused;
      }
    }
    QVERIFY(refused > 0);
  }

  // Every entry slot of a long chain links to the next: the walk still ends.
  void longestChainEnds() {
    QList<ImageFileBytes> files(2000, {"x", ""});
    const ImageContents contents = readImage(layoutImage(0, files));
    QCOMPARE(contents.files.size(), 2000);
  }
};

QTEST_GUILESS_MAIN(ImageReaderTest)
#include "image_reader_test.moc"
