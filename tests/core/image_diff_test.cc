// diffImages: what changed between two web images, matched by stored name.
#include "core/image_diff.h"

#include <QTest>

#include "support/layout_image.h"

namespace {
// "/a=xyz" is the file /a holding "xyz"; "/a=" an empty one.
QList<ImageFileBytes> filesOf(const QStringList &nameIsContent) {
  // section('=', 1) takes everything after the first '=', so content may itself hold '='; nothing
  // after it makes an empty file.
  QList<ImageFileBytes> files;
  for (const QString &file : nameIsContent)
    files.append({file.section('=', 0, 0).toUtf8(), file.section('=', 1).toUtf8()});
  return files;
}

// The diff in one list: "+/new 3" added (size), "-/old 5" removed, "~/x 10 11 7" changed (sizes
// before and after, first difference), in the order the diff holds them.
QStringList described(const ImageDiff &diff) {
  // Added, removed and changed are listed in that grouping whatever their order in the images, so
  // each row's expected list must follow it.
  QStringList out;
  for (const DiffFile &file : diff.added)
    out << QStringLiteral("+%1 %2").arg(file.name).arg(file.size);
  for (const DiffFile &file : diff.removed)
    out << QStringLiteral("-%1 %2").arg(file.name).arg(file.size);
  for (const DiffChange &change : diff.changed)
    out << QStringLiteral("~%1 %2 %3 %4")
               .arg(change.name)
               .arg(change.sizeBefore)
               .arg(change.sizeAfter)
               .arg(change.firstDifference);
  return out;
}
}  // namespace

class ImageDiffTest : public QObject {
  Q_OBJECT
 private slots:
  void compares_data() {
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<quint32>("afterStart");  // before is laid out at 0x100
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QStringList>("changes");
    // unchanged counts names present in both images whose first entries hold equal bytes.
    QTest::addColumn<int>("unchanged");
    const QStringList two = {"/index.htm=0123456789", "/js/app.js=abcdefg"};
    QTest::newRow("same") << two << 0x100u << two << QStringList() << 2;
    QTest::newRow("added, in the order of after")
        << two << 0x100u
        << QStringList{"/z.htm=z", "/index.htm=0123456789", "/a.css=", "/js/app.js=abcdefg"}
        << QStringList{"+/z.htm 1", "+/a.css 0"} << 2;
    QTest::newRow("removed, in the order of before")
        << QStringList{"/z.htm=zz", "/index.htm=0123456789", "/a.css=a", "/js/app.js=abcdefg"}
        << 0x100u << two << QStringList{"-/z.htm 2", "-/a.css 1"} << 2;
    // firstDifference is the zero-based offset of the first differing byte: 'X' replaces '5' at
    // offset 5.
    QTest::newRow("a byte changed in the middle")
        << two << 0x100u << QStringList{"/index.htm=01234X6789", "/js/app.js=abcdefg"}
        << QStringList{"~/index.htm 10 10 5"} << 1;
    // When one content is a prefix of the other, the first difference is the shorter length: 7 for
    // abcdefg against abcdefgh, and 4 in the next row for 0123 against 0123456789.
    QTest::newRow("longer, same start")
        << two << 0x100u << QStringList{"/index.htm=0123456789", "/js/app.js=abcdefgh"}
        << QStringList{"~/js/app.js 7 8 7"} << 1;
    QTest::newRow("shorter, same start")
        << two << 0x100u << QStringList{"/index.htm=0123", "/js/app.js=abcdefg"}
        << QStringList{"~/index.htm 10 4 4"} << 1;
    // Reordering moves each file's data in the image, but files are matched by name and their
    // bytes compared, so nothing is reported.
    QTest::newRow("moved: files in another order")
        << two << 0x100u << QStringList{"/js/app.js=abcdefg", "/index.htm=0123456789"}
        << QStringList() << 2;
    // The files match, but the image is not the same: every address word differs.
    QTest::newRow("another start address") << two << 0x20000u << two << QStringList{"@20000"} << 2;
    // The growth of index.htm moves the data of app.js, yet app.js counts as unchanged, since its
    // bytes are compared, not its address.
    QTest::newRow("moved: an earlier file grew")
        << two << 0x100u << QStringList{"/index.htm=0123456789+", "/js/app.js=abcdefg"}
        << QStringList{"~/index.htm 10 11 10"} << 1;
    // When one side is empty, the difference lies at offset 0.
    QTest::newRow("empty, then not")
        << QStringList{"/a=", "/b=b"} << 0x100u << QStringList{"/a=x", "/b=b"}
        << QStringList{"~/a 0 1 0"} << 1;
    QTest::newRow("not empty, then empty")
        << QStringList{"/a=xy", "/b=b"} << 0x100u << QStringList{"/a=", "/b=b"}
        << QStringList{"~/a 2 0 0"} << 1;
    QTest::newRow("empty, both") << QStringList{"/a=", "/b=b"} << 0x100u
                                 << QStringList{"/a=", "/b=b"} << QStringList() << 2;
    // Names compare as bytes, so /A.htm and /a.htm are two names: one added, one removed, none
    // unchanged.
    QTest::newRow("names are bytes: case differs")
        << QStringList{"/a.htm=x"} << 0x100u << QStringList{"/A.htm=x"}
        << QStringList{"+/A.htm 1", "-/a.htm 1"} << 0;
    // A device serves the first entry of a name; a later one is never served.
    QTest::newRow("a name twice: a later entry takes no part")
        << two << 0x100u
        << QStringList{"/index.htm=0123456789", "/js/app.js=abcdefg", "/index.htm=other"}
        << QStringList() << 2;
    // Only the first /a of each image counts: 'one' against 'two', equal in size and differing at
    // byte 0; unchanged is 0 because /a is the only name.
    QTest::newRow("a name twice: the first entry is compared")
        << QStringList{"/a=one", "/a=two"} << 0x100u << QStringList{"/a=two", "/a=one"}
        << QStringList{"~/a 3 3 0"} << 0;
    // The two /a entries of before make one removal, reported with the size of the first, 1.
    QTest::newRow("a name twice: removed once") << QStringList{"/a=1", "/b=2", "/a=3"} << 0x100u
                                                << QStringList{"/b=2"} << QStringList{"-/a 1"} << 1;
    // The changed start is listed ahead of the file changes, as compares puts it at the front.
    QTest::newRow("all at once") << QStringList{"/old.gif=GIF", "/index.htm=<p>", "/same=s"}
                                 << 0x10000u
                                 << QStringList{"/same=s", "/index.htm=<p>!", "/new.htm=new"}
                                 << QStringList{"@10000", "+/new.htm 3", "-/old.gif 3",
                                                "~/index.htm 3 4 3"}
                                 << 1;
  }
  void compares() {
    QFETCH(QStringList, before);
    QFETCH(quint32, afterStart);
    QFETCH(QStringList, after);
    QFETCH(QStringList, changes);
    QFETCH(int, unchanged);
    // before is laid out at 0x100 in every row; only after's start varies.
    const QByteArray beforeBytes = layoutImage(0x100, filesOf(before));
    const QByteArray afterBytes = layoutImage(afterStart, filesOf(after));
    const ImageDiff diff =
        diffImages({beforeBytes, readImage(beforeBytes)}, {afterBytes, readImage(afterBytes)});
    QStringList described = ::described(diff);
    // A changed start is shown as '@' followed by the new start in hex, ahead of everything else.
    if (!diff.sameStart()) described.prepend('@' + QString::number(diff.startAfter, 16));
    QCOMPARE(described, changes);
    QCOMPARE(diff.unchanged, qsizetype(unchanged));
    // same() must be true exactly when nothing is listed, the start included: the row with another
    // start address has equal files yet is not the same.
    QCOMPARE(diff.same(), changes.isEmpty());
    // The lengths are those of the whole images, address words and entries included.
    QCOMPARE(diff.lengthBefore, quint32(beforeBytes.size()));
    QCOMPARE(diff.lengthAfter, quint32(afterBytes.size()));
  }

  // The contents are found through each image's own offsets, not through one image's layout.
  void readsEachImageAtItsOwnOffsets() {
    // The long first name puts /b's data at a different offset in each image, so reading b at a's
    // offsets would pick up the wrong bytes and report a false change.
    const QByteArray a = layoutImage(0, {{"/long-name-first", "x"}, {"/b", "same"}});
    const QByteArray b = layoutImage(0, {{"/b", "same"}});
    const ImageDiff diff = diffImages({a, readImage(a)}, {b, readImage(b)});
    QCOMPARE(described(diff), QStringList{"-/long-name-first 1"});
    QCOMPARE(diff.unchanged, 1);
  }
};

QTEST_GUILESS_MAIN(ImageDiffTest)
#include "image_diff_test.moc"
