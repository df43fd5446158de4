/*
 * Checks the glob matcher that exclusion patterns use, row by row against a table of pattern and
 * name pairs, and checks that leaveOutMatching takes matched files out of a scan. The scan test
 * builds a small tree on disk and runs ScanFolder first, so that leaveOutMatching has a filled
 * TFileListInfo whose list, scanned entries and total size it must all keep in step.
 */
#include "core/exclude.h"

#include <QTest>

#include "support/temp_tree.h"

class ExcludeTest : public QObject {
  Q_OBJECT
 private slots:
  // The rules --help gives, byte for byte.
  void globMatches_data() {
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("matches");
    QTest::newRow("* crosses /") << QByteArray("*.map") << QByteArray("/js/app.js.map") << true;
    QTest::newRow("* takes a leading dot") << QByteArray("/*") << QByteArray("/.htaccess") << true;
    QTest::newRow("* empty") << QByteArray("/a*b") << QByteArray("/ab") << true;
    // Names are matched whole against full paths that start with '/', so a pattern without a
    // leading * must spell the path from its root: 'app.js' fails against '/js/app.js', while
    // '*.map' succeeds because * crosses slashes.
    QTest::newRow("whole name") << QByteArray("app.js") << QByteArray("/js/app.js") << false;
    QTest::newRow("case counts") << QByteArray("*.MAP") << QByteArray("/a.map") << false;
    QTest::newRow("? one byte") << QByteArray("/?.htm") << QByteArray("/a.htm") << true;
    QTest::newRow("? not two") << QByteArray("/?.htm") << QByteArray("/ab.htm") << false;
    QTest::newRow("? a byte of UTF-8") << QByteArray("/?") << QByteArray("/\xe8") << true;
    QTest::newRow("set") << QByteArray("/[abc].js") << QByteArray("/b.js") << true;
    QTest::newRow("range") << QByteArray("/v[0-9]") << QByteArray("/v7") << true;
    QTest::newRow("outside a range") << QByteArray("/v[0-9]") << QByteArray("/vx") << false;
    QTest::newRow("negated with !") << QByteArray("/[!a]") << QByteArray("/a") << false;
    QTest::newRow("negated with ^") << QByteArray("/[^a]") << QByteArray("/b") << true;
    QTest::newRow("] first is itself") << QByteArray("/[]]") << QByteArray("/]") << true;
    QTest::newRow("[ without ] is itself") << QByteArray("/[a") << QByteArray("/[a") << true;
    QTest::newRow("escaped *") << QByteArray("/\\*") << QByteArray("/*") << true;
    QTest::newRow("escaped * is no wildcard") << QByteArray("/\\*") << QByteArray("/a") << false;
    QTest::newRow("the top .git") << QByteArray("/.git/*") << QByteArray("/.git/HEAD") << true;
    QTest::newRow("not a deeper .git")
        << QByteArray("/.git/*") << QByteArray("/lib/.git/HEAD") << false;
    QTest::newRow("every .git") << QByteArray("*/.git/*") << QByteArray("/lib/.git/HEAD") << true;
    // The name holds no 'b', so the answer is false; a matcher that retried each star at every
    // position would try a number of splits that grows with 200 raised to the count of stars
    // before finding that out.
    QTest::newRow("no backtracking blow-up")
        << QByteArray("*a*a*a*a*a*a*a*a*b") << QByteArray(200, 'a') << false;
  }
  void globMatches() {
    QFETCH(QByteArray, pattern);
    QFETCH(QByteArray, name);
    QFETCH(bool, matches);
    // The leading :: picks the library function, which the slot of the same name would otherwise
    // hide.
    QCOMPARE(::globMatches(pattern, name), matches);
  }

  // What is taken out leaves the list, the sizes and the total, as the packing reads them.
  void leavesOutOfTheScan() {
    TempTree tree;
    tree.write("site/a.htm", "12345");
    tree.write("site/a.htm.map", "123");
    tree.write("site/b/c.map", "1");
    const QByteArray site = QFile::encodeName(tree.absolute("site"));
    TFileListInfo info;
    ScanFolder(site, info);
    // The three files add up to 5 + 3 + 1 = 9 bytes before anything is left out.
    QCOMPARE(info.TotalSize, 9);
    // '*.map' matches both /a.htm.map and /b/c.map because * crosses '/', so two files go and 9 -
    // 3 - 1 = 5 bytes stay.
    QCOMPARE(leaveOutMatching(info, site, {"*.map"}), 2);
    // The list keeps full paths, the site folder joined with the file's name.
    QCOMPARE(info.FileList, QList<QByteArray>{site + "/a.htm"});
    QCOMPARE(info.Scanned.size(), 1);
    QCOMPARE(info.TotalSize, 5);
  }
};

QTEST_GUILESS_MAIN(ExcludeTest)
#include "exclude_test.moc"
