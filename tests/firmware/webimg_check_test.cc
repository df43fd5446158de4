// The kit's layout check: the rule it finds broken first, where, and in which file. The core's
// strict reader takes this very verdict and puts it into words (tests/core/image_reader_test).
#include "webimg/webimg_check.h"

#include <QTest>
#include <optional>

#include "core/image_layout.h"
#include "support/layout_image.h"

namespace {
// The worked example at 0x100: names at 4 and 25, entry of file 1 at 44, of file 0 at 64.
QByteArray example() {
  return layoutImage(0x100, {{"/index.htm", "0123456789"}, {"/js/app.js", "abcdefg"}});
}
QByteArray patched(QByteArray image, int offset, quint32 word) {
  putWord(image.data() + offset, word);
  return image;
}
QByteArray withByte(QByteArray image, int offset, char byte) {
  image[offset] = byte;
  return image;
}
// The example's last file 5 bytes shorter on paper, as when it shrank while it was packed: the
// files end at 38 and 6 bytes lie before the directory, zeros or not.
QByteArray shrunk(char leftOver) {
  QByteArray image = patched(example(), 44 + 12, 2);
  for (int at = 38; at < 43; ++at) image[at] = leftOver;
  return image;
}

constexpr qint64 kAnyStart = -1;
webimg_check_result kitVerdict(const QByteArray &image, qint64 start = kAnyStart) {
  const quint32 wanted = quint32(start);
  return webimg_check(reinterpret_cast<const uint8_t *>(image.constData()), quint32(image.size()),
                      start == kAnyStart ? nullptr : &wanted);
}
}  // namespace

class WebimgCheckTest : public QObject {
  Q_OBJECT
 private slots:
  void verdicts_data() {
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<qint64>("start");
    QTest::addColumn<int>("rule");
    QTest::addColumn<quint32>("offset");

    const QByteArray one = layoutImage(0, {{"a", ""}});  // 28 bytes: the smallest
    QList<ImageFileBytes> many;
    for (int i = 0; i < 40; ++i)
      many.append({"/f" + QByteArray::number(i), QByteArray(i * 7 % 13, char('a' + i % 26))});
    const QByteArray top = layoutImage(0xFFFFFFF0u, {{"/a", "aaaa"}, {"/b", "bbbbbbbbbbbbbbbb"}});

    QTest::newRow("worked example") << example() << kAnyStart << int(WEBIMG_OK) << 0u;
    QTest::newRow("worked example at its start") << example() << 0x100ll << int(WEBIMG_OK) << 0u;
    QTest::newRow("the smallest image") << one << kAnyStart << int(WEBIMG_OK) << 0u;
    QTest::newRow("40 files across the top of memory")
        << layoutImage(0xFFFFFF00u, many) << 0xFFFFFF00ll << int(WEBIMG_OK) << 0u;
    QTest::newRow("addresses wrapping past FFFFFFFF")
        << top << 0xFFFFFFF0ll << int(WEBIMG_OK) << 0u;
    QTest::newRow("4 filler bytes of old bytes")
        << layoutImage(0x100, {{"/a", "123456789"}}).replace(16, 4, "\xEE\xEE\xEE\xEE") << kAnyStart
        << int(WEBIMG_OK) << 0u;
    QTest::newRow("a long filler of zeros") << shrunk(0) << kAnyStart << int(WEBIMG_OK) << 0u;

    QTest::newRow("nothing") << QByteArray() << kAnyStart << int(WEBIMG_TOO_SHORT) << 0u;
    QTest::newRow("0 files: a header word alone")
        << QByteArray(4, 0) << kAnyStart << int(WEBIMG_TOO_SHORT) << 0u;
    QTest::newRow("the smallest, cut by 4")
        << one.left(24) << kAnyStart << int(WEBIMG_TOO_SHORT) << 0u;
    QTest::newRow("cut by 1") << example().chopped(1) << kAnyStart << int(WEBIMG_NOT_WORDS) << 0u;
    QTest::newRow("1 byte appended") << example() + 'x' << kAnyStart << int(WEBIMG_NOT_WORDS) << 0u;
    // The header word now names a start 4 lower, so the first name is 4 bytes off.
    QTest::newRow("cut by 4") << example().chopped(4) << kAnyStart << int(WEBIMG_NAME_ADDR) << 64u;
    QTest::newRow("4 zeros appended")
        << example() + QByteArray(4, 0) << kAnyStart << int(WEBIMG_NAME_ADDR) << 72u;
    QTest::newRow("28 zero bytes")
        << QByteArray(28, 0) << kAnyStart << int(WEBIMG_NAME_ADDR) << 12u;
    QTest::newRow("first name moved")
        << patched(example(), 68, 0x105) << kAnyStart << int(WEBIMG_NAME_ADDR) << 68u;
    QTest::newRow("second name moved")
        << patched(example(), 48, 0x11A) << kAnyStart << int(WEBIMG_NAME_ADDR) << 48u;
    QTest::newRow("a name without NUL")
        << withByte(withByte(one, 5, 'b'), 6, 'c').replace(7, 1, "d") << kAnyStart
        << int(WEBIMG_NAME_NO_NUL) << 4u;
    QTest::newRow("an empty name")
        << withByte(example(), 4, 0) << kAnyStart << int(WEBIMG_NAME_EMPTY) << 4u;
    QTest::newRow("content not after its name")
        << patched(example(), 72, 0x110) << kAnyStart << int(WEBIMG_DATA_ADDR) << 72u;
    QTest::newRow("content into the directory")
        << patched(example(), 56, 8) << kAnyStart << int(WEBIMG_DATA_SIZE) << 56u;
    QTest::newRow("a broken chain")
        << patched(example(), 64, 0x130) << kAnyStart << int(WEBIMG_NEXT_ADDR) << 64u;
    QTest::newRow("the chain runs on into the files")
        << patched(example(), 44, 0x118) << kAnyStart << int(WEBIMG_DIRECTORY_FULL) << 44u;
    // One file at 0, "/a" and 30 bytes: entry at 40. With its size cut and a next entry at 20,
    // the chain leaves 22 bytes before that entry (no room for a name, its NUL and a filler
    // byte) or 23 (room, so the entry at 20 is read).
    const QByteArray chained = patched(layoutImage(0, {{"/a", QByteArray(30, 'c')}}), 40, 20);
    QTest::newRow("the chain leaves 22 bytes")
        << patched(chained, 52, 11) << kAnyStart << int(WEBIMG_DIRECTORY_FULL) << 40u;
    QTest::newRow("the chain leaves 23 bytes")
        << patched(chained, 52, 10) << kAnyStart << int(WEBIMG_NAME_ADDR) << 24u;
    QTest::newRow("a long filler with bytes")
        << shrunk('x') << kAnyStart << int(WEBIMG_FILLER) << 38u;
    QTest::newRow("a header word across the top")
        << patched(top, 0, 0xFFFFFFFCu) << kAnyStart << int(WEBIMG_NAME_ADDR)
        << quint32(top.size() - 16);
    QTest::newRow("wrong start") << example() << 0x200ll << int(WEBIMG_WRONG_START) << 0u;
    QTest::newRow("wrong start by 2^32 - 1")
        << layoutImage(0, {{"a", ""}}) << 0xFFFFFFFFll << int(WEBIMG_WRONG_START) << 0u;
    // The limits pack keeps: 65,535 bytes of names with their NULs. (65,536 files cannot come
    // first: so many names take 131,072 bytes at least.)
    QTest::newRow("names of 65,535 bytes")
        << layoutImage(0, {{QByteArray(65532, 'n'), "x"}, {"/", ""}}) << kAnyStart << int(WEBIMG_OK)
        << 0u;
    QTest::newRow("names of 65,536 bytes")
        << layoutImage(0, {{QByteArray(65532, 'n'), "x"}, {"/a", ""}}, DeviceLimits::Ignored)
        << kAnyStart << int(WEBIMG_NAMES_TOO_LONG) << 65538u;
    QTest::newRow("one name of 70,000 bytes")
        << layoutImage(0, {{QByteArray(70000, 'n'), ""}}, DeviceLimits::Ignored) << kAnyStart
        << int(WEBIMG_NAMES_TOO_LONG) << 4u;
    // The walk's verdict comes before the start's.
    QTest::newRow("damaged and wrong start")
        << withByte(example(), 4, 0) << 0x200ll << int(WEBIMG_NAME_EMPTY) << 4u;
  }
  void verdicts() {
    QFETCH(QByteArray, image);
    QFETCH(qint64, start);
    QFETCH(int, rule);
    QFETCH(quint32, offset);
    const webimg_check_result kit = kitVerdict(image, start);
    QCOMPARE(int(kit.rule), rule);
    QCOMPARE(kit.offset, offset);
  }

  // The file a refusal is about, which the reader names: the one whose name, content or entry
  // breaks the rule, counted from 0.
  void namesTheFile_data() {
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<int>("rule");
    QTest::addColumn<quint32>("file");
    QTest::newRow("first name moved")
        << patched(example(), 68, 0x105) << int(WEBIMG_NAME_ADDR) << 0u;
    QTest::newRow("second name moved")
        << patched(example(), 48, 0x11A) << int(WEBIMG_NAME_ADDR) << 1u;
    QTest::newRow("content not after its name")
        << patched(example(), 72, 0x110) << int(WEBIMG_DATA_ADDR) << 0u;
    QTest::newRow("second content into the directory")
        << patched(example(), 56, 8) << int(WEBIMG_DATA_SIZE) << 1u;
    QTest::newRow("first entry's chain broken")
        << patched(example(), 64, 0x130) << int(WEBIMG_NEXT_ADDR) << 0u;
    QTest::newRow("the chain runs on from the second")
        << patched(example(), 44, 0x118) << int(WEBIMG_DIRECTORY_FULL) << 1u;
  }
  void namesTheFile() {
    QFETCH(QByteArray, image);
    QFETCH(int, rule);
    QFETCH(quint32, file);
    const webimg_check_result kit = kitVerdict(image);
    QCOMPARE(int(kit.rule), rule);
    QCOMPARE(kit.file, file);
  }

  void tellsTheStartAndTheFiles() {
    const webimg_check_result kit = kitVerdict(example());
    QCOMPARE(kit.start, 0x100u);
    QCOMPARE(kit.files, 2u);
  }
};

QTEST_APPLESS_MAIN(WebimgCheckTest)
#include "webimg_check_test.moc"
