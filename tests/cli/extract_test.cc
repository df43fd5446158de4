#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTest>

#include "core/image_layout.h"
#include "support/run_command.h"
#include "support/temp_tree.h"

namespace {
QByteArray contentOf(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("MISSING");
}

QStringList filesUnder(const QString &dir) {
  QStringList files;
  QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) files << it.next().mid(dir.size() + 1);
  files.sort();
  return files;
}
}  // namespace

class ExtractTest : public QObject {
  Q_OBJECT
 private slots:
  void packedTreeComesBack() {
    TempTree tree;
    tree.write("site/index.htm", "<html>");
    tree.write("site/js/app.js", "go();");
    tree.write("site/empty", "");
    tree.write(QString::fromUtf8("site/说明.txt"), "text");
    const QString image = tree.absolute("1.bin");
    QCOMPARE(runCommandInProcess(
                 {"pack", tree.absolute("site"), "--start", "10000", "--max", "20800", "-o", image})
                 .code,
             0);
    const QString out = tree.absolute("out/deeper");
    const CommandResult r = runCommandInProcess({"extract", image, out});
    QCOMPARE(r.err, QString());
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out, QString("extracted 4 files into %1\n").arg(out));
    QCOMPARE(filesUnder(out),
             QStringList({"empty", "index.htm", "js/app.js", QString::fromUtf8("说明.txt")}));
    QCOMPARE(contentOf(out + "/js/app.js"), QByteArray("go();"));
    QCOMPARE(contentOf(out + QString::fromUtf8("/说明.txt")), QByteArray("text"));
  }

  void namesPackedFromTheRootHaveNoLeadingSlash() {
    TempTree tree;
    const QString image = tree.write("1.bin", layoutImage(0, {{"index.htm", "i"}, {"a/b", "b"}}));
    QCOMPARE(runCommandInProcess({"extract", image, tree.absolute("out")}).code, 0);
    QCOMPARE(filesUnder(tree.absolute("out")), QStringList({"a/b", "index.htm"}));
  }

  // A name that would land outside the folder stops the whole extraction before any write.
  void unsafeNamesRefuseEverything_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("why");
    QTest::newRow("..") << QByteArray("/../evil") << "it climbs out with \"..\"";
    QTest::newRow(".. deeper") << QByteArray("/a/../../evil") << "it climbs out with \"..\"";
    QTest::newRow("absolute") << QByteArray("//etc/evil") << "it is an absolute path";
    QTest::newRow("empty component") << QByteArray("/a//b") << "it has an empty path component";
    QTest::newRow("trailing /") << QByteArray("/a/") << "it has an empty path component";
    QTest::newRow("only /") << QByteArray("/") << "it is empty";
    QTest::newRow("dot") << QByteArray("/./a") << "it has a \".\" component";
    QTest::newRow("same path twice")
        << QByteArray("/good.txt") << "another file of the image has the same path";
    QTest::newRow("a file's path as a folder")
        << QByteArray("/good.txt/x") << "a file of the image has the path of its folder";
    QTest::newRow("not GBK") << QByteArray("/\x81") << "it does not decode";
  }
  void unsafeNamesRefuseEverything() {
    QFETCH(QByteArray, name);
    QFETCH(QString, why);
    TempTree tree;
    const QString image =
        tree.write("1.bin", layoutImage(0, {{"/good.txt", "good"}, {name, "bad"}}));
    const QString out = tree.absolute("out");
    const CommandResult r = runCommandInProcess({"extract", image, out});
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.startsWith("webup extract: refusing the stored name \""), qPrintable(r.err));
    QVERIFY2(r.err.endsWith("\": " + why + "\n"), qPrintable(r.err));
    QVERIFY(!QFileInfo::exists(out));
    QVERIFY(!QFileInfo::exists(tree.absolute("evil")));
  }

  void damagedImage_data() {
    QTest::addColumn<QByteArray>("image");
    QTest::newRow("no image at all") << QByteArray(40, '\x7f');
    QTest::newRow("an empty stored name")
        << layoutImage(0, {{"/good.txt", "good"}, {"", "bad"}});
  }
  void damagedImage() {
    QFETCH(QByteArray, image);
    TempTree tree;
    const CommandResult r =
        runCommandInProcess({"extract", tree.write("1.bin", image), tree.absolute("out")});
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.startsWith("webup extract: Not a valid web image: "), qPrintable(r.err));
    QVERIFY(!QFileInfo::exists(tree.absolute("out")));
  }
};

QTEST_GUILESS_MAIN(ExtractTest)
#include "extract_test.moc"
