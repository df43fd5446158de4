/*
 * Tests finding and reading the JSON project file webup.json. findProjectFile walks up from a
 * folder to the nearest one holding the file. readProjectFile parses it into a ProjectFile whose
 * paths are made absolute against the file's own folder, and projectFileTemplate gives the text of
 * a starting file. Each test builds its files in a fresh TempTree. Refusals come back as a Parsed
 * whose reason starts with the file's path.
 */
#include "core/project_file.h"

#include <QDir>
#include <QTest>

#include "support/temp_tree.h"

class ProjectFileTest : public QObject {
  Q_OBJECT
 private slots:
  // Found in the folder packed or the nearest above it, as git finds .git; never below.
  void foundUpward() {
    TempTree tree;
    tree.mkdir("ui/dist/assets");
    // No webup.json has been written yet, so the search from ui/dist must find nothing.
    QVERIFY(!findProjectFile(tree.absolute("ui/dist")));
    const QString file = tree.write("ui/webup.json", "{}");
    // From ui/dist/assets the search climbs two levels to ui/webup.json; once a file sits nearer
    // the start, that one wins, as the last check shows.
    QCOMPARE(findProjectFile(tree.absolute("ui/dist/assets")), file);
    QCOMPARE(findProjectFile(tree.absolute("ui")), file);
    const QString inner = tree.write("ui/dist/webup.json", "{}");
    QCOMPARE(findProjectFile(tree.absolute("ui/dist/assets")), inner);
  }

  // Every key, read as its flag; paths relative to the file, made absolute.
  void everyKey() {
    TempTree tree;
    tree.mkdir("ui/dist");
    tree.write("ui/keys/owner", "k");
    tree.write("ui/bench.hosts", "h");
    // start and max are hex addresses kept as strings; counter holds 4294967295, the largest value
    // accepted, since one more is refused below.
    const QString file = tree.write(
        "ui/webup.json",
        "{\"folder\":\"dist\",\"start\":\"10000\",\"max\":\"20800\",\"names\":\"utf-8\",\"gzip\":"
        "true,"
        "\"exclude\":[\"*.map\",\"/.git/*\"],\"version\":\"1.1.0\",\"compatible\":\"acme-x1\","
        "\"counter\":4294967295,\"retire\":[\"0123456789abcdef\"],\"sign\":\"keys/owner\","
        "\"hosts\":\"bench.hosts\",\"verify\":\"http://{host}/\"}");
    const Parsed<ProjectFile> read = readProjectFile(file);
    QVERIFY2(read, qPrintable(read.reason()));
    // "dist" is taken relative to ui/, the folder holding the file, and resolved to ui/dist.
    QCOMPARE(read->folder, tree.absolute("ui/dist"));
    QCOMPARE(read->start, QString("10000"));
    QCOMPARE(read->max, QString("20800"));
    QCOMPARE(read->names, QString("utf-8"));
    QCOMPARE(read->gzip, true);
    QCOMPARE(read->exclude, (QStringList{"*.map", "/.git/*"}));
    QCOMPARE(read->version, QString("1.1.0"));
    QCOMPARE(read->compatible, QString("acme-x1"));
    QCOMPARE(read->counter, 4294967295u);
    QCOMPARE(read->retire, QStringList{"0123456789abcdef"});
    // sign and hosts are resolved against ui/ in the same way; both must exist, as the refusal
    // rows show.
    QCOMPARE(read->sign, tree.absolute("ui/keys/owner"));
    QCOMPARE(read->hosts, tree.absolute("ui/bench.hosts"));
    QCOMPARE(read->verify, QString("http://{host}/"));
    // With these keys set, wantsManifest is true; the template, which sets none of them, gives
    // false.
    QVERIFY(read->wantsManifest());
  }

  // The template webup init writes reads back as no setting at all but the folder.
  void templateReadsBack() {
    TempTree tree;
    // The template's folder must exist, or reading it back would be refused.
    tree.mkdir("dist");
    const QString file = tree.write("webup.json", projectFileTemplate("dist"));
    const Parsed<ProjectFile> read = readProjectFile(file);
    QVERIFY2(read, qPrintable(read.reason()));
    QCOMPARE(read->folder, tree.absolute("dist"));
    QCOMPARE(read->gzip, false);
    // Unset optional fields test false, and gzip defaults to false.
    QVERIFY(!read->start && !read->version && !read->sign && !read->counter);
    QVERIFY(!read->wantsManifest());
  }

  // Refusals name the file, the key and what it takes.
  void refused_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("reason");
    // The unknown-key reason lists all thirteen accepted keys, in the same order as the
    // not-an-object reason.
    QTest::newRow("unknown key")
        << QByteArray("{\"gzipp\":true}")
        << "\"gzipp\" is no key of a project file; it takes folder, start, "
           "max, names, gzip, exclude, version, compatible, counter, "
           "retire, sign, hosts, verify";
    QTest::newRow("a flag as a string")
        << QByteArray("{\"gzip\":\"yes\"}") << "\"gzip\" is a string; it takes true or false";
    QTest::newRow("a number for a hex text")
        << QByteArray("{\"start\":10000}")
        << "\"start\" is a number; it takes a hexadecimal address as a string, such as "
           "\"10000\", or null";
    QTest::newRow("names outside the two")
        << QByteArray("{\"names\":\"latin1\"}")
        << "\"names\" is \"latin1\"; it takes \"gbk\" or \"utf-8\"";
    QTest::newRow("a glob that is no string")
        << QByteArray("{\"exclude\":[\"*.map\",3]}")
        << "\"exclude\" is a list; it takes a list of globs, such as [\"*.map\"]";
    // 4294967296 is 2^32, one past the largest counter; a fraction is refused with the same
    // wording.
    QTest::newRow("counter past 32 bits")
        << QByteArray("{\"counter\":4294967296}")
        << "\"counter\" is a number; it takes a whole number from 0 to 4294967295, or null";
    QTest::newRow("counter with a fraction")
        << QByteArray("{\"counter\":1.5}")
        << "\"counter\" is a number; it takes a whole number from 0 to 4294967295, or null";
    // Paths are checked against the disk: a missing target and a file where a folder is wanted are
    // refused with different wordings.
    QTest::newRow("a folder that is not there")
        << QByteArray("{\"folder\":\"dist\"}") << "\"folder\" names dist, which is not there";
    QTest::newRow("a key that is not there") << QByteArray("{\"sign\":\"keys/owner\"}")
                                             << "\"sign\" names keys/owner, which is not there";
    QTest::newRow("a folder that is a file")
        << QByteArray("{\"folder\":\"webup.json\"}")
        << "\"folder\" names webup.json, which is not a folder";
    QTest::newRow("not an object") << QByteArray("[1]")
                                   << "holds no object; a project file is one object of folder, "
                                      "start, max, names, gzip, exclude, version, compatible, "
                                      "counter, retire, sign, hosts, verify";
    // A trailing comma is refused, with the reason giving the parser's byte position and message.
    QTest::newRow("not JSON") << QByteArray("{\"gzip\": true,}")
                              << "not JSON at byte 15: object is missing after a comma";
  }
  void refused() {
    QFETCH(QByteArray, json);
    QFETCH(QString, reason);
    TempTree tree;
    const QString file = tree.write("webup.json", json);
    const Parsed<ProjectFile> read = readProjectFile(file);
    QVERIFY(!read);
    // Every reason begins with the file's path followed by ": ".
    QCOMPARE(read.reason(), file + ": " + reason);
  }
};

QTEST_GUILESS_MAIN(ProjectFileTest)
#include "project_file_test.moc"
