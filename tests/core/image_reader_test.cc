/*
 * Tests readImage, which walks an image's chain of entries and returns the start, length and each
 * file's name, addresses and content offset, or throws WebupError naming the broken rule. Images
 * come from layoutImage and are then cut, padded, shifted or patched one word at a time; most
 * refusals are matched as substrings. The random test lays out again whatever readImage accepts
 * and requires the same bytes apart from filler and reserved words, so nothing accepted can point
 * outside the image.
 */
#include "core/image_reader.h"

#include <QRandomGenerator>
#include <QTest>
#include <optional>

#include "core/errors.h"
#include "core/image_layout.h"
#include "support/layout_image.h"
#include "support/test_image.h"

namespace {
// The worked example at 0x100: entry of file 1 at offset 44, of file 0 at 64, L = 84.
QByteArray example() {
  return layoutImage(0x100, {{"/index.htm", "0123456789"}, {"/js/app.js", "abcdefg"}});
}
// At 0x10000: /a (3 bytes), /bb (5), /c (10); files end at 32, filler 32..35, entries of
// files 2, 1 and 0 at 36, 56 and 76, L = 96.
QByteArray threeFiles() {
  return layoutImage(0x10000, {{"/a", "aaa"}, {"/bb", "bbbbb"}, {"/c", "cccccccccc"}});
}
// The image the builder makes of what was read.
QByteArray relaidOut(const QByteArray &image, const ImageContents &contents) {
  QList<ImageFileBytes> files;
  // Cuts each content by the offsets the reader returned, so a wrong offset shows as changed bytes
  // once the image is laid out again.
  for (const ImageEntry &file : contents.files)
    files.append({file.name, image.mid(file.dataOffset, file.size)});
  return layoutImage(contents.start, files);
}
// Besides the filler, only the reserved words may hold what another builder left there.
bool sameBesidesFiller(QByteArray a, QByteArray b, const ImageContents &contents) {
  const ImageEntry &last = contents.files.last();
  const qsizetype filesEnd = last.dataOffset + last.size;
  // The directory takes kEntrySize bytes per file at the end of the length.
  const qsizetype directory = contents.length - kEntrySize * contents.files.size();
  // a and b are copies, so both are blanked alike without touching the caller's images.
  for (QByteArray *image : {&a, &b}) {
    image->replace(filesEnd, directory - filesEnd, QByteArray(directory - filesEnd, '\0'));
    // Each entry's fifth word, 16 bytes in, is the reserved one.
    for (qsizetype reserved = directory + 16; reserved < image->size(); reserved += kEntrySize)
      putWord(image->data() + reserved, 0);
  }
  return a == b;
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
    // The result must be the same whether the start is derived from the header word or given.
    for (const std::optional<quint32> start : {std::optional<quint32>(), std::optional(0x100u)}) {
      const ImageContents contents = readImage(image, start);
      QCOMPARE(contents.start, 0x100u);
      QCOMPARE(contents.length, 84u);
      QCOMPARE(contents.files.size(), 2);
      QCOMPARE(contents.files[0].name, QByteArray("/index.htm"));
      // 0x100 + 64, the entry's offset; the name follows the header word at 0x104 and the content
      // follows the 11-byte name at 0x10F.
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
    // Forty files from 0xFFFFFF00 run past 2^32, so addresses wrap inside the image.
    QTest::newRow("many files across the top of memory") << 0xFFFFFF00u << 40;
    QTest::newRow("a few at 10000") << 0x10000u << 7;
  }
  void roundTrip() {
    QFETCH(quint32, start);
    QFETCH(int, count);
    QList<ImageFileBytes> files;
    // Content lengths i*7 % 13 range from 0 to 12, so some files are empty.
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

  // Each damage names the rule it breaks; the usual accidents also say what probably happened.
  void refusals_data() {
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<std::optional<quint32>>("start");
    QTest::addColumn<QString>("reason");
    const auto derived = std::optional<quint32>();
    const QByteArray good = threeFiles();
    const int L = int(good.size());
    QByteArray swapped = good;  // the entries of files 0 and 1 change places
    // File 0's entry is the last 20 bytes (offset 76) and file 1's the 20 before (56); the two are
    // exchanged.
    swapped.replace(L - 40, 20, good.mid(L - 20, 20)).replace(L - 20, 20, good.mid(L - 40, 20));
    // Same length as good, every word one place later.
    QByteArray shifted = QByteArray(4, '\0') + good.left(L - 4);
    QByteArray unterminated = patched(good, 32, 0x61616161);  // the filler, then no NUL at all
    // Replaces the NUL after /c, so the last name runs on into the filler.
    unterminated[good.indexOf("/c") + 2] = 'x';

    QTest::newRow("empty") << QByteArray() << derived << "0 bytes is too short (at least 28)";
    QTest::newRow("cut by 1") << good.left(L - 1) << derived
                              << "not a multiple of 4; it looks truncated (1 byte missing?)";
    QTest::newRow("cut by 4") << good.left(L - 4) << derived
                              << "; it looks truncated (4 bytes missing?)";
    QTest::newRow("cut by 20") << good.left(L - 20) << derived
                               << "; it looks truncated (20 bytes missing?)";
    QTest::newRow("cut by 21") << good.left(L - 21) << derived
                               << "; it looks truncated (21 bytes missing?)";
    // Cut before the directory: only the front is left to tell, and the start the length.
    QTest::newRow("cut before the directory")
        << good.left(32) << derived
        << "; it may be cut short: it begins as a web image does, and no directory ends it";
    // With start 0x10000 the header word 0x1004C puts file 0's entry at offset 76, so the image is
    // 96 bytes and 64 are missing.
    QTest::newRow("cut before the directory, start given")
        << good.left(32) << std::optional<quint32>(0x10000)
        << "; it looks truncated (64 bytes missing?)";
    // A 7-byte name with its NUL and 1 content byte end at 12, the directory starts at 16, so
    // offset 24 is the entry's data address.
    QTest::newRow("a name in the file's own name")
        << patched(layoutImage(0x100, {{"/a\x1b[2J", "x"}}), 24, 0x1FF) << derived
        << "the content of file 0 (/a\x1b[2J) must follow its name";
    QTest::newRow("grown by 1") << good + "z" << derived
                                << "not a multiple of 4; it has 1 byte appended";
    QTest::newRow("grown by 4") << good + QByteArray(4, '\0') << derived
                                << "; it has 4 bytes appended";
    QTest::newRow("shifted by a word")
        << shifted << derived << "at offset 80, the first file's name must begin at";
    QTest::newRow("entries swapped")
        << swapped << derived << "at offset 80, the first file's name must begin at 00010004";
    // Offset 40 is the name word of file 2's entry at 36; /bb's content ends at offset 19
    // (0x10013), and 0x1000F lies inside it.
    QTest::newRow("name inside another file's content")
        << patched(good, 40, 0x10000 + 15) << derived
        << "at offset 40, the name of file 2 must follow the content of file 1 (/bb) at 00010013, "
           "but its entry names 0001000F";
    // Offset 64 is the data word of file 1's entry at 56.
    QTest::newRow("content not after its name")
        << patched(good, 64, 0x10000 + 30) << derived
        << "at offset 64, the content of file 1 (/bb) must follow its name";
    // Offset 76 is file 0's next word; it must name file 1's entry at 56 (0x10038), not file 2's
    // at 36.
    QTest::newRow("next entry out of order")
        << patched(good, 76, 0x10000 + 36) << derived
        << "at offset 76, the entries must follow each other: the entry of file 0 (/a) names the "
           "next entry at 00010024, not at 00010038";
    // Offset 48 is the size word of file 2's entry; 40 bytes from offset 22 pass the directory at
    // 36.
    QTest::newRow("content runs into the directory")
        << patched(good, 48, 40) << derived
        << "at offset 48, the content of file 2 (/c), 40 bytes at 00010016, runs into the "
           "directory";
    // A size of 2 ends the files at 24, leaving 12 bytes before the directory at 36.
    QTest::newRow("filler too long") << patched(good, 48, 2) << derived
                                     << "the files end at offset 24 and the directory begins at 36";
    // With file 1's next word zeroed the chain has two entries, so the directory would start at
    // 56, 37 bytes after the files end at 19.
    QTest::newRow("chain ends early")
        << patched(good, 56, 0) << derived << "37 bytes between them, where 1 to 4 bytes";
    QTest::newRow("name without NUL")
        << unterminated << derived << "the name of file 2 has no NUL before the directory";
    QTest::newRow("empty name") << layoutImage(0x100, {{"", "abc"}}) << derived
                                << "at offset 4, the name of file 0 is empty";
    QTest::newRow("laid out for another address")
        << good << std::optional<quint32>(0x20000)
        << "the image was laid out for 00010000, not 00020000";
    // Found by fuzzing: a name address just below the start once made the guess at the whole
    // length read far outside the bytes.
    QTest::newRow("a name address that wraps round")
        << QByteArray::fromHex(
               "b02e637373006200000000000000000f00000000000000000f0000002300000000"
               "000000000000000000000000000020000000000082626f6479")
        << derived << "not a multiple of 4";
    // File 0's name and content take offsets 4 to 65,538, so file 1's name begins at 65,539 and
    // its 3 bytes bring the names to 65,537; DeviceLimits::Ignored lets the builder write it.
    QTest::newRow("names past 65,535 bytes, as pack refuses them")
        << layoutImage(0x100, {{QByteArray(65533, 'n'), "x"}, {"/a", ""}}, DeviceLimits::Ignored)
        << derived
        << "at offset 65,539, an image holds at most 65,535 bytes of names, NULs included, and "
           "the name of file 1 (/a) takes them to 65,537";
    QTest::newRow("not an image at all")
        << QByteArray("root:x:0:0:root:/root:/bin/bash\nbin:x:1:1::/:/sbin/nologin\n") << derived
        << "not a multiple of 4";
  }
  void refusals() {
    QFETCH(QByteArray, image);
    QFETCH(std::optional<quint32>, start);
    QFETCH(QString, reason);
    try {
      readImage(image, start);
      QFAIL("accepted");
    } catch (const WebupError &error) {
      // Only a substring is checked, so each row names just the part that matters.
      QVERIFY2(error.message().contains(reason), qPrintable(error.message()));
    }
  }

  // The rule is the walk's, as the device's check finds it; bytes appended are told of only
  // where an image for the start given lies at the front.
  void refusalsTellOfTheGivenStart_data() {
    QTest::addColumn<std::optional<quint32>>("start");
    QTest::addColumn<QString>("message");
    // Taking all 1,096 bytes as the image puts file 0's entry at 1,076; the header word 0x1004C
    // minus 1,076 (0x434) gives start 0xFC18, and the name word at 1,080 reads FFFFFFFF from the
    // padding.
    const QString rule =
        "Not a valid web image: at offset 1,080, the first file's name must begin "
        "at 0000FC1C (the start + 4), but its entry names FFFFFFFF";
    QTest::newRow("start given") << std::optional<quint32>(0x10000)
                                 << rule +
                                        "; it has 1,000 bytes appended to an image laid out "
                                        "for 00010000";
    QTest::newRow("another start given") << std::optional<quint32>(0x20000) << rule;
    QTest::newRow("no start") << std::optional<quint32>() << rule + "; it has 1,000 bytes appended";
  }
  // A crafted file that every length could be the image of: the refusal gives up its guess past
  // a budget and says so, rather than walking every length (minutes for a few MiB).
  void aCraftedFileIsRefusedWithoutTryingEveryLength() {
    try {
      // 4 << 20 bytes is 4 MiB.
      readImage(everyLengthACandidate(4 << 20));
      QFAIL("accepted");
    } catch (const WebupError &error) {
      QVERIFY2(error.message().endsWith(
                   "; too many lengths would fit it to tell whether it was cut short or padded"),
               qPrintable(error.message()));
    }
  }

  void refusalsTellOfTheGivenStart() {
    QFETCH(std::optional<quint32>, start);
    QFETCH(QString, message);
    try {
      readImage(threeFiles() + QByteArray(1000, char(0xFF)), start);
      QFAIL("accepted");
    } catch (const WebupError &error) {
      QCOMPARE(error.message(), message);
    }
  }

  void holdsImageAtTheFront_data() {
    QTest::addColumn<quint32>("length");
    QTest::addColumn<quint32>("start");
    QTest::addColumn<bool>("holds");
    // Each start is the header word 0x1004C minus file 0's entry offset, length - 20: 92 gives
    // 0x10004, 104 gives 0xFFF8, 95 gives 0x10001; only 96 at 0x10000 holds.
    QTest::newRow("the image") << 96u << 0x10000u << true;
    QTest::newRow("another start") << 96u << 0x10004u << false;
    QTest::newRow("a shorter length") << 92u << 0x10004u << false;
    QTest::newRow("past the end") << 104u << 0xFFF8u << false;
    QTest::newRow("no multiple of 4") << 95u << 0x10001u << false;
  }
  void holdsImageAtTheFront() {
    QFETCH(quint32, length);
    QFETCH(quint32, start);
    // Four 0xFF bytes follow the 96-byte image, so 104 runs past the 100 bytes held.
    QTEST(holdsImage(threeFiles() + QByteArray(4, char(0xFF)), length, start), "holds");
  }

  // Old bytes in the filler are no damage; a name needs no leading slash.
  void acceptsWhatOtherBuildersWrite() {
    QByteArray image = threeFiles();
    // Both bytes lie in the filler, offsets 32 to 35.
    image[32] = char(0x5A);
    image[34] = char(0xFF);
    QCOMPARE(readImage(image).files.size(), 3);
    const ImageContents root = readImage(layoutImage(0, {{"index.htm", "<p>"}}));
    QCOMPARE(root.files[0].name, QByteArray("index.htm"));
  }

  // Damage anywhere gives either an error or files that lie wholly inside the image.
  void randomDamageStaysInside() {
    QList<ImageFileBytes> files;
    for (int i = 0; i < 6; ++i)
      files.append({"/f" + QByteArray::number(i), QByteArray(i * 5, 'c')});
    const QByteArray good = layoutImage(0x10000, files);
    // A fixed seed makes every run damage the same bytes.
    QRandomGenerator random(1234);
    int refused = 0;
    for (int round = 0; round < 5000; ++round) {
      QByteArray image = good;
      // One to three bytes per round: a third get a random value, the rest one flipped bit.
      for (int n = random.bounded(1, 4); n > 0; --n) {
        const int at = random.bounded(int(image.size()));
        image[at] = char(random.bounded(3) == 0 ? random.bounded(256)
                                                : image[at] ^ (1 << random.bounded(8)));
      }
      try {
        const ImageContents contents =
            readImage(image, random.bounded(2) ? std::optional(0x10000u) : std::nullopt);
        // Accepted damage must lay out again to the same bytes, apart from filler and reserved
        // words.
        QVERIFY(sameBesidesFiller(relaidOut(image, contents), image, contents));
      } catch (const WebupError &) {
        ++refused;
      }
    }
    // At least one round must be refused, so a reader that accepts everything fails here.
    QVERIFY(refused > 0);
  }

  // Every entry slot of a long chain links to the next: the walk still ends.
  void longestChainEnds() {
    // Each entry links to the next and every content is empty, so names and entries alone fill the
    // image.
    QList<ImageFileBytes> files(2000, {"x", ""});
    const ImageContents contents = readImage(layoutImage(0, files));
    QCOMPARE(contents.files.size(), 2000);
  }
};

QTEST_GUILESS_MAIN(ImageReaderTest)
#include "image_reader_test.moc"
