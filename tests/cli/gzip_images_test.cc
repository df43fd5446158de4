// The commands that read images, for an image whose pages are stored gzip-compressed: list,
// verify against a folder, extract and diff.
#include <QDirIterator>
#include <QFile>
#include <QTest>

#include "support/gzip_bytes.h"
#include "support/layout_image.h"
#include "support/run_command.h"
#include "support/temp_tree.h"

namespace {
const QByteArray kCss = QByteArray("body { color: red; }\n").repeated(20);  // 420 bytes
const QByteArray kJs = "go();";
// The compressed size is not fixed here, so expected texts build it from kCssGz.size().
const QByteArray kCssGz = gzipBytes(kCss);

// /a.css stored as /a.css.gz, /b.js raw; `css` is what /a.css.gz holds.
QByteArray gzipImage(const QByteArray &css = kCssGz) {
  // The image lies at 0x100, with /a.css.gz as its first file.
  return layoutImage(0x100, {{"/a.css.gz", css}, {"/b.js", kJs}});
}
QByteArray rawImage(const QByteArray &css = kCss) {
  return layoutImage(0x100, {{"/a.css", css}, {"/b.js", kJs}});
}

// Lists each file by its path under dir, leading slash kept, and its size; a folder that was never
// made lists nothing.
QStringList filesUnder(const QString &dir) {
  QStringList files;
  QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    QFile file(it.next());
    file.open(QIODevice::ReadOnly);
    files << file.fileName().mid(dir.size()) + " " + QString::number(file.size());
  }
  files.sort();
  return files;
}

// Every @ in an expected text becomes the tree's path.
QString placed(QString text, const TempTree &tree) { return text.replace("@", tree.path()); }
}  // namespace

class GzipImagesTest : public QObject {
  Q_OBJECT
 private slots:
  void list_data() {
    QTest::addColumn<QByteArray>("css");  // what /a.css.gz holds
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("out");
    const QString size = QString::number(kCssGz.size());
    // The data address follows the name: 0x104 + 9 bytes of /a.css.gz + 1 = 0x10E. The size column
    // holds the stored size, and the raw size follows in parentheses.
    QTest::newRow("rows") << kCssGz << ""
                          << "0000010E " + size.rightJustified(10) +
                                 "  /a.css.gz  (gzip, 420 bytes raw)\n";
    // Cutting four bytes off the end leaves a member that does not inflate; the row is still
    // listed, with the reason where the raw size would be.
    QTest::newRow("a damaged member")
        << kCssGz.chopped(4) << ""
        << "0000010E " + QString::number(kCssGz.size() - 4).rightJustified(10) +
               "  /a.css.gz  (gzip, does not inflate: the gzip member is truncated)\n";
    // JSON adds rawSize beside size, and gives null where the member does not inflate.
    QTest::newRow("json") << kCssGz << "--json"
                          << "\"size\": " + size + ", \"rawSize\": 420}, {\"name\": \"/b.js\"";
    QTest::newRow("json, a damaged member") << kCssGz.chopped(4) << "--json"
                                            << ", \"rawSize\": null}, {\"name\": \"/b.js\"";
  }
  // A gzip entry shows its raw size after its row (and in JSON); a raw one lists as it always
  // has.
  void list() {
    QFETCH(QByteArray, css);
    QFETCH(QString, option);
    QFETCH(QString, out);
    TempTree tree;
    QStringList args{"list", tree.write("1.bin", gzipImage(css))};
    // Text rows check the start and the end of the output; JSON rows check only one fragment.
    if (!option.isEmpty()) args << option;
    const CommandResult r = runCommandInProcess(args);
    QCOMPARE(r.code, 0);
    if (option.isEmpty()) {
      QVERIFY2(r.out.startsWith(out), qPrintable(r.out));
      QVERIFY2(r.out.endsWith("          5  /b.js\n"), qPrintable(r.out));  // raw: as ever
    } else
      QVERIFY2(r.out.contains(out), qPrintable(r.out));
  }

  // An image of many bombs, each within the bound of one member (64 MiB), is inflated no
  // further than the bound of one image (256 MiB): the pages past it are said not to inflate.
  void listStopsAtTheImagesBound() {
    // 60 MiB of zeros is 62,914,560 bytes raw, under the 64 MiB bound of one member.
    const QByteArray bomb = gzipBytes(QByteArray(60 * 1024 * 1024, '\0'));
    QList<ImageFileBytes> files;
    // Five copies of it: the first four inflate to 251,658,240 bytes in all, within 268,435,456,
    // but the fifth would reach 314,572,800, so it is reported as not inflating.
    for (int i = 1; i <= 5; ++i) files.append({"/" + QByteArray::number(i) + ".htm.gz", bomb});
    TempTree tree;
    const CommandResult r =
        runCommandInProcess({"list", tree.write("1.bin", layoutImage(0x100, files))});
    QCOMPARE(r.code, 0);
    const QStringList rows = r.out.split('\n');
    // Rows count from 0 with no header, so rows 3 and 4 are /4.htm.gz and /5.htm.gz.
    QVERIFY2(rows.value(3).endsWith("/4.htm.gz  (gzip, 62,914,560 bytes raw)"), qPrintable(r.out));
    QVERIFY2(rows.value(4).endsWith("/5.htm.gz  (gzip, does not inflate: the image's pages "
                                    "inflate past 268,435,456 bytes in all, the most read of one "
                                    "image)"),
             qPrintable(r.out));
  }

  void verifyFolder_data() {
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QByteArray>("folderCss");  // site/a.css; empty: site/a.css.gz instead
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("out");
    // The folder's a.css is compared against the inflated content, not the stored bytes.
    QTest::newRow("gzip, the folder's page")
        << gzipImage() << kCss << 0 << "@/1.bin matches @/site: 2 files\n";
    // One byte changed at offset 100 is reported at that offset of the content.
    QTest::newRow("gzip, the page changed")
        << gzipImage() << QByteArray(kCss).replace(100, 1, "X") << 1
        << "differs  /a.css: stored gzip as /a.css.gz, first difference at offset 100 of its "
           "content\n";
    // A folder page one byte longer differs at 420, where the image's content ends, and both sizes
    // are given.
    QTest::newRow("gzip, the page longer")
        << gzipImage() << kCss + "x" << 1
        << "differs  /a.css: stored gzip as /a.css.gz, first difference at offset 420 of its "
           "content (420 bytes in the image, 421 in the folder)\n";
    QTest::newRow("gzip, a damaged member")
        << gzipImage(kCssGz.chopped(1)) << kCss << 1
        << "differs  /a.css: stored gzip as /a.css.gz, which does not inflate: the gzip member "
           "is truncated\n";
    // A folder holding a.css.gz itself matches the stored bytes as well.
    QTest::newRow("gzip, the folder holds the .gz itself")
        << gzipImage() << QByteArray() << 0 << "@/1.bin matches @/site: 2 files\n";
    // Offsets as verify has always written them, in bare digits.
    const QByteArray long1 = kCss.repeated(5), long2 = QByteArray(long1).replace(1500, 1, "X");
    // kCss five times over is 2,100 bytes, so offset 1500 lies well inside it.
    QTest::newRow("raw, a difference past 999")
        << layoutImage(0x100, {{"/a.css", long1}, {"/b.js", kJs}}) << long2 << 1
        << "differs  /a.css: first difference at offset 1500\n";
    // For a raw image the folder's a.css.gz is a different file, so one is missing and the other
    // extra.
    QTest::newRow("raw, a folder's .gz is no stand-in")
        << layoutImage(0x100, {{"/a.css", kCss}, {"/b.js", kJs}}) << QByteArray() << 1
        << "missing  /a.css.gz: in the folder, not in the image\n"
           "extra    /a.css: in the image, not in the folder\n";
  }
  void verifyFolder() {
    QFETCH(QByteArray, image);
    QFETCH(QByteArray, folderCss);
    QFETCH(int, code);
    QFETCH(QString, out);
    TempTree tree;
    if (folderCss.isEmpty())
      tree.write("site/a.css.gz", kCssGz);
    else
      tree.write("site/a.css", folderCss);
    tree.write("site/b.js", kJs);
    const CommandResult r =
        runCommandInProcess({"verify", tree.write("1.bin", image), tree.absolute("site")});
    // Only standard output and the exit code are compared here.
    QCOMPARE(r.out, placed(out, tree));
    QCOMPARE(r.code, code);
  }

  void extract_data() {
    QTest::addColumn<QByteArray>("css");
    QTest::addColumn<QString>("option");
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("err");
    // Without --gunzip the page is written under its stored name and size.
    QTest::newRow("as stored") << kCssGz << "" << 0
                               << QStringList{"/a.css.gz " + QString::number(kCssGz.size()),
                                              "/b.js 5"}
                               << "";
    // --gunzip writes the page as /a.css with its 420 raw bytes; /b.js, stored raw, is written as
    // it is.
    QTest::newRow("--gunzip") << kCssGz << "--gunzip" << 0 << QStringList{"/a.css 420", "/b.js 5"}
                              << "";
    // Four bytes overwritten at offset 20 spoil the compressed data. The whole extraction is
    // refused and no out folder appears, hence the empty file list.
    QTest::newRow("--gunzip, a damaged member")
        << QByteArray(kCssGz).replace(20, 4, "XXXX") << "--gunzip" << 1 << QStringList()
        << "webup extract: /a.css.gz does not inflate: the gzip member is damaged (invalid "
           "distance too far back); nothing was written\n";
  }
  void extract() {
    QFETCH(QByteArray, css);
    QFETCH(QString, option);
    QFETCH(int, code);
    QFETCH(QStringList, files);
    QFETCH(QString, err);
    TempTree tree;
    QStringList args{"extract", tree.write("1.bin", gzipImage(css)), tree.absolute("out")};
    if (!option.isEmpty()) args << option;
    const CommandResult r = runCommandInProcess(args);
    QCOMPARE(r.err, err);
    QCOMPARE(r.code, code);
    QCOMPARE(filesUnder(tree.absolute("out")), files);
    // Only a successful --gunzip run has its inflated page read back.
    if (option.isEmpty() || code != 0) return;
    QFile page(tree.absolute("out/a.css"));
    QVERIFY(page.open(QIODevice::ReadOnly));
    QCOMPARE(page.readAll(), kCss);
  }

  void diff_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("changed");  // the line of /a.css
    QTest::addColumn<QString>("json");     // its item in --json
    const QString gz = QString::number(kCssGz.size());
    // Raw to gzip with the same content still counts as a change and exits 1; size is the stored
    // size, contentSize the inflated one.
    QTest::newRow("raw to gzip, same content")
        << rawImage() << gzipImage() << 1
        << "changed  /a.css: now stored gzip, 420 -> " + gz + " bytes, same content\n"
        << "{\"name\": \"/a.css\", \"sizeBefore\": 420, \"sizeAfter\": " + gz +
               ", \"firstDifference\": null, \"gzipBefore\": false, \"gzipAfter\": true, "
               "\"contentSizeBefore\": 420, \"contentSizeAfter\": 420, \"sameContent\": true}";
    // One byte changed at offset 30, so every row built from it names offset 30.
    const QByteArray edited = QByteArray(kCss).replace(30, 1, "X");
    const QString editedGz = QString::number(gzipBytes(edited).size());
    QTest::newRow("gzip to raw, content changed")
        << gzipImage() << rawImage(edited) << 1
        << "changed  /a.css: now stored raw, " + gz +
               " -> 420 bytes, content 420 bytes, "
               "first difference at offset 30\n"
        << "{\"name\": \"/a.css\", \"sizeBefore\": " + gz +
               ", \"sizeAfter\": 420, \"firstDifference\": 30, \"gzipBefore\": true, "
               "\"gzipAfter\": false, \"contentSizeBefore\": 420, \"contentSizeAfter\": 420, "
               "\"sameContent\": false}";
    QTest::newRow("gzip both, content changed")
        << gzipImage() << gzipImage(gzipBytes(edited)) << 1
        << "changed  /a.css: stored gzip, " + gz + " -> " + editedGz +
               " bytes, content 420 bytes, first difference at offset 30\n"
        << "\"firstDifference\": 30, \"gzipBefore\": true, \"gzipAfter\": true";
    // Two bytes short, the after member does not inflate: the content is not compared, and JSON
    // gives sameContent null along with the reason.
    QTest::newRow("gzip both, after damaged")
        << gzipImage() << gzipImage(kCssGz.chopped(2)) << 1
        << "changed  /a.css: stored gzip, " + gz + " -> " + QString::number(kCssGz.size() - 2) +
               " bytes, content not compared: after: the gzip member is truncated\n"
        << "\"sameContent\": null, \"notInflated\": \"after: the gzip member is truncated\"}";
    // Identical images exit 0, and the empty strings route diff to the summary check.
    QTest::newRow("gzip both, the same") << gzipImage() << gzipImage() << 0 << ""
                                         << "";
  }
  // A page is matched by the name a browser asks for: raw to gzip is a change, never a page
  // removed and another added.
  void diff() {
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(int, code);
    QFETCH(QString, changed);
    QFETCH(QString, json);
    TempTree tree;
    const QString a = tree.write("a.bin", before), b = tree.write("b.bin", after);
    const CommandResult text = runCommandInProcess({"diff", a, b});
    QCOMPARE(text.err, QString());
    QCOMPARE(text.code, code);
    if (changed.isEmpty()) {
      // With no change, only the summary line is checked.
      QVERIFY2(text.out.contains("hold the same 2 files"), qPrintable(text.out));
      return;
    }
    QVERIFY2(text.out.startsWith(changed), qPrintable(text.out));
    // The changed page must not also appear as added or removed.
    QVERIFY(!text.out.contains("added") && !text.out.contains("removed"));
    const CommandResult asJson = runCommandInProcess({"diff", a, b, "--json"});
    QVERIFY2(asJson.out.contains("\"added\": [], \"removed\": [], \"changed\": [{\"name\": "
                                 "\"/a.css\""),
             qPrintable(asJson.out));
    QVERIFY2(asJson.out.contains(json), qPrintable(asJson.out));
  }

  // Added and removed pages are named as changed ones are, by the name a browser asks for, with
  // the form they are stored in beside it.
  void diffNamesAddedAndRemovedAsABrowserAsks_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("json");
    // jsOnly lacks /a.css, so against either image the page is added or removed.
    const QByteArray jsOnly = layoutImage(0x100, {{"/b.js", kJs}});
    const QString gz = QString::number(kCssGz.size());
    QTest::newRow("added, stored gzip")
        << jsOnly << gzipImage() << "added    /a.css (stored gzip as /a.css.gz, " + gz + " bytes)\n"
        << "\"added\": [{\"name\": \"/a.css\", \"size\": " + gz +
               ", \"gzip\": true, \"storedName\": \"/a.css.gz\"}]";
    QTest::newRow("removed, stored gzip")
        << gzipImage() << jsOnly << "removed  /a.css (stored gzip as /a.css.gz, " + gz + " bytes)\n"
        << "\"removed\": [{\"name\": \"/a.css\", \"size\": " + gz +
               ", \"gzip\": true, \"storedName\": \"/a.css.gz\"}]";
    // A raw page gets no gzip remark, and no storedName in JSON.
    QTest::newRow("added, raw") << jsOnly << rawImage() << "added    /a.css (420 bytes)\n"
                                << "\"added\": [{\"name\": \"/a.css\", \"size\": 420}]";
  }
  void diffNamesAddedAndRemovedAsABrowserAsks() {
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(QString, line);
    QFETCH(QString, json);
    TempTree tree;
    const QString a = tree.write("a.bin", before), b = tree.write("b.bin", after);
    const CommandResult text = runCommandInProcess({"diff", a, b});
    // An added or removed page makes diff exit 1.
    QCOMPARE(text.code, 1);
    QVERIFY2(text.out.startsWith(line), qPrintable(text.out));
    const CommandResult asJson = runCommandInProcess({"diff", a, b, "--json"});
    QVERIFY2(asJson.out.contains(json), qPrintable(asJson.out));
  }
};

QTEST_GUILESS_MAIN(GzipImagesTest)
#include "gzip_images_test.moc"
