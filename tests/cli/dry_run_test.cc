// webup pack --dry-run: the plan a pack would follow, written before anything is.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTest>

#include "core/image_layout.h"
#include "support/run_command.h"
#include "support/temp_tree.h"

class DryRunTest : public QObject {
  Q_OBJECT
 private slots:
  // --max is hexadecimal. 100 is 256, leaving 256 - 84 = 172. 54 is 84, exactly the length. 53 is
  // 83, one byte short.
  void workedExample_data() {
    QTest::addColumn<QString>("max");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("last");
    QTest::newRow("fits with room") << "100" << 0 << "room left          172\n";
    QTest::newRow("fits exactly") << "54" << 0 << "room left            0\n";
    QTest::newRow("too large") << "53" << 1 << "over by              1\n";
  }
  // The parts add up to the length: 4 + 22 + 17 + 1 + 40 = 84.
  void workedExample() {
    QFETCH(QString, max);
    QFETCH(int, code);
    QFETCH(QString, last);
    TempTree tree;
    tree.write("site/index.htm", "0123456789");
    tree.write("site/js/app.js", "abcdefg");
    const QString out = tree.absolute("1.bin");
    const CommandResult r = runCommandInProcess(
        {"pack", tree.absolute("site"), "--start", "100", "--max", max, "-o", out, "--dry-run"});
    QCOMPARE(r.code, code);
    // The maximum is printed in decimal, right-aligned to 10 characters.
    QCOMPARE(r.out, QString("0000010F         10  /index.htm\n"
                            "00000124          7  /js/app.js\n"
                            "\n"
                            "header               4\n"
                            "names               22  (2 files)\n"
                            "contents            17\n"
                            "filler               1\n"
                            "directory           40\n"
                            "length              84\n"
                            "maximum     %1\n")
                            .arg(QString::number(max.toUInt(nullptr, 16)).rightJustified(10)) +
                        last);
    // Only an image over --max writes to stderr, and then the exit code is 1.
    QCOMPARE(r.err, code ? QString("webup pack: image is 84 bytes: 1 over --max 53 (83 bytes)\n")
                         : QString());
    // A dry run never writes the image file.
    QVERIFY(!QFile::exists(out));
  }

  // On random trees the totals add up to the length pack then writes, and every address is where
  // the packed image has it.
  void totalsAddUpToWhatPackWrites_data() {
    // Twelve fixed seeds give twelve random trees that come out the same on every run.
    QTest::addColumn<quint32>("seed");
    for (quint32 seed = 1; seed <= 12; ++seed)
      QTest::newRow(qPrintable(QString::number(seed))) << seed;
  }
  void totalsAddUpToWhatPackWrites() {
    QFETCH(quint32, seed);
    QRandomGenerator random(seed);
    TempTree tree;
    // 1 to 39 files, each up to 3 folders deep among d0 to d2. Each is named f<i> plus 0 to 8 'n's
    // and holds 0 to 699 copies of one letter, so no two paths collide.
    const int count = random.bounded(1, 40);
    for (int i = 0; i < count; ++i) {
      QString path = "site";
      for (int depth = random.bounded(0, 4); depth > 0; --depth)
        path += "/d" + QString::number(random.bounded(0, 3));
      path += "/f" + QString::number(i) + QString(random.bounded(0, 9), 'n');
      tree.write(path, QByteArray(random.bounded(0, 700), char('a' + i % 26)));
    }
    // Any start a device can use: entries on 4-byte boundaries.
    const QString start = QString::number(random.generate() & ~3u, 16);
    // --max FFFFFFFF lets any tree fit, so the plan always succeeds and "room" is that maximum
    // minus the length.
    const QStringList common = {
        "pack", tree.absolute("site"), "--start", start, "--max", "FFFFFFFF",
        "-o",   tree.absolute("1.bin")};

    const CommandResult plan = runCommandInProcess(common + QStringList{"--dry-run", "--json"});
    QCOMPARE(plan.err, QString());
    QCOMPARE(plan.code, 0);
    const QJsonObject json = QJsonDocument::fromJson(plan.out.toUtf8()).object();
    const qint64 length = json["length"].toInteger();
    QCOMPARE(json["header"].toInteger() + json["names"].toInteger() + json["contents"].toInteger() +
                 json["filler"].toInteger() + json["directory"].toInteger(),
             length);
    QCOMPARE(json["room"].toInteger(), 0xFFFFFFFFll - length);
    QCOMPARE(json["files"].toArray().size(), count);

    // The real pack must write exactly the planned length. `list` must then report the same files
    // and start as the plan.
    QCOMPARE(runCommandInProcess(common).code, 0);
    QCOMPARE(QFileInfo(tree.absolute("1.bin")).size(), length);
    const CommandResult listed = runCommandInProcess({"list", tree.absolute("1.bin"), "--json"});
    const QJsonObject image = QJsonDocument::fromJson(listed.out.toUtf8()).object();
    QCOMPARE(image["files"].toArray(), json["files"].toArray());
    QCOMPARE(image["start"].toInteger(), json["start"].toInteger());
  }

  // empty/sub holds no files, so a dry run is refused just as pack is: code 1, the message,
  // nothing on stdout.
  void refusalsAreThoseOfPack() {
    TempTree tree;
    const QString empty = tree.mkdir("empty/sub");
    const CommandResult r =
        runCommandInProcess({"pack", empty, "--start", "0", "--max", "FFFF", "--dry-run"});
    QCOMPARE(r.code, 1);
    QCOMPARE(r.err, QString("webup pack: no files to pack under '%1'\n").arg(empty));
    QCOMPARE(r.out, QString());
  }

  // --verbose names the folders that put nothing into the image: empty ones, and one that holds
  // only a save's temporary, which the scan leaves out.
  void verboseNamesEmptyFolders_data() {
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QString>("out");
    // The empty folders come first, in sorted order. old/ is named once, although the only thing
    // it holds is the empty old/older.
    QTest::newRow("empty folders")
        << QStringList{"index.htm", "js/app.js"} << QStringList{"old/older", "img", "js/none"}
        << QString(
               "%1/img/: holds no files; nothing is packed for it\n"
               "%1/js/none/: holds no files; nothing is packed for it\n"
               "%1/old/: holds no files; nothing is packed for it\n"
               "/index.htm\n"
               "/js/app.js\n"
               "packed 2 files into %2: 72 bytes\n");
    // The temporary is left out of the scan, so saved/ is reported empty and the image packs one
    // file.
    QTest::newRow("a save's temporary only")
        << QStringList{"index.htm", "saved/.webup-AbC123"} << QStringList{}
        << QString(
               "%1/saved/: holds no files; nothing is packed for it\n"
               "/index.htm\n"
               "packed 1 file into %2: 40 bytes\n");
  }
  void verboseNamesEmptyFolders() {
    QFETCH(QStringList, files);
    QFETCH(QStringList, folders);
    QFETCH(QString, out);
    TempTree tree;
    // Every file holds the single byte "i".
    for (const QString &file : files) tree.write("site/" + file, "i");
    for (const QString &folder : folders) tree.mkdir("site/" + folder);
    const QString site = tree.absolute("site");
    const CommandResult r = runCommandInProcess(
        {"pack", site, "--start", "0", "--max", "FFFF", "-o", tree.absolute("1.bin"), "-v"});
    QCOMPARE(r.code, 0);
    // %1 is the site folder and %2 the output file.
    QCOMPARE(r.out, out.arg(site, tree.absolute("1.bin")));
  }
};

QTEST_GUILESS_MAIN(DryRunTest)
#include "dry_run_test.moc"
