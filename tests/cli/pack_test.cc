/*
 * Tests pack end to end: the forms --start accepts, the default output name, skipping its own
 * earlier output and a save's temporaries, --exclude matching, notes about version-control folders
 * and names a device cannot reach, refusals that leave an existing output unchanged, and output on
 * standard output. Most cases run the command in this process through runCommandInProcess and
 * compare the file written with layoutImage built from kExample. The last two tests start
 * WEBUP_BINARY as a real process on the sample site and read the result back with list.
 */
#include <sys/file.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include "support/layout_image.h"
#include "support/run_command.h"
#include "support/temp_tree.h"

namespace {
// Returns "MISSING" when the file cannot be opened, so a missing image never matches expected
// bytes.
QByteArray contentOf(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("MISSING");
}

// The two files of the worked example: at start 0x100 the image is 84 bytes.
void writeExample(TempTree &tree, const QString &folder = "site") {
  // 10 and 7 bytes of content.
  tree.write(folder + "/index.htm", "0123456789");
  tree.write(folder + "/js/app.js", "abcdefg");
}
// The expected file list for writeExample. The image is 84 bytes, which is 0x54, so --max 54 fits
// it exactly.
const QList<ImageFileBytes> kExample = {{"/index.htm", "0123456789"}, {"/js/app.js", "abcdefg"}};
}  // namespace

class PackTest : public QObject {
  Q_OBJECT
 private slots:
  void packsAndSaves_data() {
    QTest::addColumn<QString>("folderSuffix");
    QTest::addColumn<QString>("start");
    // Every row means 0x100; the forms differ only in prefix, case, leading zeros or a trailing
    // slash on the folder.
    QTest::newRow("plain") << ""
                           << "100";
    QTest::newRow("with $") << ""
                            << "$100";
    QTest::newRow("with 0x") << ""
                             << "0x100";
    QTest::newRow("with 0X, upper case") << ""
                                         << "0X00000100";
    QTest::newRow("leading zeros") << ""
                                   << "00000100";
    QTest::newRow("trailing / on the folder") << "/"
                                              << "100";
  }
  void packsAndSaves() {
    QFETCH(QString, folderSuffix);
    QFETCH(QString, start);
    TempTree tree;
    writeExample(tree);
    const QString out = tree.absolute("1.bin");
    const CommandResult r = runCommandInProcess(
        {"pack", tree.absolute("site") + folderSuffix, "--start", start, "--max", "54", "-o", out});
    QCOMPARE(r.err, QString());
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out, QString("packed 2 files into %1: 84 bytes\n").arg(out));
    QCOMPARE(contentOf(out).toHex(), layoutImage(0x100, kExample).toHex());
  }

  void defaultFileIsInTheCurrentFolder() {
    TempTree tree;
    writeExample(tree);
    const QString before = QDir::currentPath();
    QDir::setCurrent(tree.path());
    // With no -o, the image goes to 1.bin in the current folder, not inside the packed folder.
    const CommandResult r = runCommandInProcess({"pack", "site", "--start", "100", "--max", "54"});
    // Restored before the checks, because a failing QCOMPARE returns early and would leave the
    // process in the tree.
    QDir::setCurrent(before);
    QCOMPARE(r.code, 0);
    QCOMPARE(contentOf(tree.absolute("1.bin")).toHex(), layoutImage(0x100, kExample).toHex());
  }

  // Packing a folder again, its earlier image in it: the image does not swallow the last one and
  // grow, under whatever name the output is given; verify does not count it as a page either.
  void ownOutputIsLeftOut_data() {
    QTest::addColumn<QString>("output");  // relative to the folder packed
    QTest::newRow("1.bin in the folder") << "1.bin";
    QTest::newRow("deeper, another name") << "js/out.img";
  }
  void ownOutputIsLeftOut() {
    QFETCH(QString, output);
    TempTree tree;
    writeExample(tree);
    const QString site = tree.absolute("site"), out = tree.absolute("site/" + output);
    // -v makes pack report the files it skips.
    const QStringList pack{"pack", site, "--start", "100", "--max", "54", "-o", out, "-v"};
    // On the first run the output does not exist yet, so nothing is skipped. On the second run the
    // earlier image is inside the folder and must be named and left out.
    for (int run = 0; run < 2; ++run) {
      const CommandResult r = runCommandInProcess(pack);
      QCOMPARE(r.code, 0);
      QCOMPARE(contentOf(out).toHex(), layoutImage(0x100, kExample).toHex());
      const QString said = site + '/' + output + ": the output file; not packed\n";
      QCOMPARE(r.out.count(said), run == 0 ? 0 : 1);
    }
    // verify, given the folder, succeeds, so it does not count the image inside the folder as a
    // missing page either.
    const CommandResult verify = runCommandInProcess({"verify", out, site, "--start", "100"});
    QCOMPARE(verify.code, 0);
  }

  // --exclude leaves files out by the path under the folder; version control's folder is packed
  // unless it is left out, and pack says so once.
  void excludeAndVersionControl_data() {
    QTest::addColumn<QStringList>("excludes");
    QTest::addColumn<QStringList>("packed");
    QTest::addColumn<QString>("err");
    const QString note =
        "webup pack: note: /.git holds version control's own files: its 2 files are packed, as "
        "every file is; --exclude '/.git/*' leaves them out\n";
    QTest::newRow("nothing left out") << QStringList{}
                                      << QStringList{"/.git/HEAD", "/.git/refs/main", "/index.htm",
                                                     "/js/app.js", "/js/app.js.map"}
                                      << note;
    // A pattern without "/" matches the file name at any depth.
    QTest::newRow("every .map, at any depth")
        << QStringList{"--exclude", "*.map"}
        << QStringList{"/.git/HEAD", "/.git/refs/main", "/index.htm", "/js/app.js"} << note;
    QTest::newRow("the .git folder, as the note says")
        << QStringList{"--exclude", "/.git/*"}
        << QStringList{"/index.htm", "/js/app.js", "/js/app.js.map"} << "";
    // The --exclude=VALUE form works too, and repeated excludes add up.
    QTest::newRow("repeated") << QStringList{"--exclude", "*.map", "--exclude=/.git/*"}
                              << QStringList{"/index.htm", "/js/app.js"} << "";
    // With one file left, the note switches to the singular ("1 file", "leaves it out").
    QTest::newRow("one file of .git")
        << QStringList{"--exclude", "/.git/H*"}
        << QStringList{"/.git/refs/main", "/index.htm", "/js/app.js", "/js/app.js.map"}
        << "webup pack: note: /.git holds version control's own files: its 1 file is packed, as "
           "every file is; --exclude '/.git/*' leaves it out\n";
    QTest::newRow("the whole name must match")
        << QStringList{"--exclude", "app.js", "--exclude", "/JS/*"}
        << QStringList{"/.git/HEAD", "/.git/refs/main", "/index.htm", "/js/app.js",
                       "/js/app.js.map"}
        << note;
  }
  void excludeAndVersionControl() {
    QFETCH(QStringList, excludes);
    QFETCH(QStringList, packed);
    QFETCH(QString, err);
    TempTree tree;
    writeExample(tree);
    tree.write("site/js/app.js.map", "{}");
    tree.write("site/.git/HEAD", "ref");
    tree.write("site/.git/refs/main", "c0ffee");
    const QString out = tree.absolute("1.bin");
    const CommandResult r = runCommandInProcess(
        QStringList{"pack", tree.absolute("site"), "--start", "100", "--max", "FFFF", "-o", out} +
        excludes);
    QCOMPARE(r.err, err);
    QCOMPARE(r.code, 0);
    const CommandResult listed = runCommandInProcess({"list", out});
    QStringList names;
    // Each listed row ends with the name, so the last space-separated field is taken.
    for (const QString &line : listed.out.split('\n', Qt::SkipEmptyParts))
      names << line.section(' ', -1);
    // The names come out in byte order: .git first, because '.' sorts before letters.
    QCOMPARE(names, packed);
  }

  void versionControlFolders() {
    TempTree tree;
    tree.write("site/index.htm", "i");
    tree.write("site/.svn/entries", "1");
    tree.write("site/lib/.hg/store/a", "2");
    tree.write("site/lib/.hg/store/.git/b", "3");
    const CommandResult r = runCommandInProcess(
        {"pack", tree.absolute("site"), "--start", "0", "--max", "FFFF", "--dry-run"});
    QCOMPARE(r.code, 0);
    // The .git inside /lib/.hg is not reported on its own. The three files are entries, a and
    // .git/b, all under the two folders named.
    QCOMPARE(r.err,
             "webup pack: note: /.svn and /lib/.hg hold version control's own files: their 3 "
             "files are packed, as every file is; --exclude '/.svn/*' --exclude '/lib/.hg/*' "
             "leaves them out\n");
  }

  // A save's temporary in the folder (one being written beside this pack, or one a killed save
  // left) is never packed; the stale one is named, with how to remove it.
  void savesTemporariesAreLeftOut() {
    TempTree tree;
    writeExample(tree);
    // tree.write returns the absolute path it wrote.
    const QString stale = tree.write("site/.webup-AbC123", QByteArray(4096, 's'));
    const QString live = tree.write("site/js/.webup-x9Y8z7", QByteArray(4096, 'l'));
    QFile held(live);
    QVERIFY(held.open(QIODevice::ReadOnly));
    // Holding an exclusive lock on the live temporary. Pack leaves both temporaries out but names
    // only the unlocked, stale one.
    QCOMPARE(::flock(held.handle(), LOCK_EX | LOCK_NB), 0);  // as a running save holds it
    const QString out = tree.absolute("1.bin");
    const CommandResult r = runCommandInProcess(
        {"pack", tree.absolute("site"), "--start", "100", "--max", "54", "-o", out});
    QCOMPARE(r.code, 0);
    // The image is exactly the two example files; neither 4096-byte temporary got in.
    QCOMPARE(contentOf(out).toHex(), layoutImage(0x100, kExample).toHex());
    QCOMPARE(r.err, QStringLiteral("webup pack: note: %1 is left from a save that was stopped; not "
                                   "packed. Remove it: rm -- '%1'\n")
                        .arg(stale));
  }

  // Up to five named, then a count; only names outside ASCII, and not with --names utf-8.
  void namesNoLinkReaches() {
    TempTree tree;
    for (const QString name :
         {"a.htm", "一.htm", "二.htm", "三.htm", "四.htm", "五.htm", "六.htm", "七.htm"})
      tree.write("site/" + name, "x");
    const QStringList pack{"pack", tree.absolute("site"), "--start", "0", "--max", "FFFF",
                           "-o",   tree.absolute("1.bin")};
    const CommandResult gbk = runCommandInProcess(pack);
    QCOMPARE(gbk.code, 0);
    // Seven of the eight names are outside ASCII; a.htm gets no mention. The five named are the
    // first in UTF-8 byte order, and 六 and 四 make up "2 more".
    QCOMPARE(gbk.err, QString::fromUtf8("webup pack: note: no link in a page reaches 7 files on a "
                                        "device: a browser asks for a name in UTF-8, and the "
                                        "device compares the stored GBK bytes (/一.htm, /七.htm, "
                                        "/三.htm, /二.htm, /五.htm, and 2 more). Give them ASCII "
                                        "names, or pack with --names utf-8 for a device that "
                                        "compares UTF-8 names\n"));
    // The dry run gives the same note without writing anything.
    QCOMPARE(runCommandInProcess(pack + QStringList{"--dry-run"}).err, gbk.err);
    // With --names utf-8 the stored names are what a browser sends, so no note is printed.
    const CommandResult utf8 = runCommandInProcess(pack + QStringList{"--names", "utf-8"});
    QCOMPARE(utf8.code, 0);
    QCOMPARE(utf8.err, QString());
  }

  void namesAsUtf8() {
    TempTree tree;
    tree.write(QString::fromUtf8("site/说明.txt"), "x");
    const QString out = tree.absolute("1.bin");
    // The gbk row gives the expected stored name as raw bytes; the utf-8 row gives it as the UTF-8
    // text of the name.
    for (const auto &[option, name] : {std::pair{"gbk", QByteArray::fromHex("2fcbb5c3f72e747874")},
                                       std::pair{"utf-8", QByteArray("/说明.txt")}}) {
      const CommandResult r = runCommandInProcess({"pack", tree.absolute("site"), "--start", "0",
                                                   "--max", "FFFF", "-o", out, "--names", option});
      QCOMPARE(r.code, 0);
      QCOMPARE(contentOf(out).toHex(), layoutImage(0, {{name, "x"}}).toHex());
    }
  }

  // Whatever stops a pack, the output file keeps what it held.
  void refusedLeavesTheFileAsItWas_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    const QStringList ok = {"--start", "100", "--max", "FFFF"};
    // 53 hex is 83 bytes, against an 84-byte image: 1 over.
    QTest::newRow("image one byte too long")
        << "" << QStringList{"--start", "100", "--max", "53"} << 1
        << "webup pack: image is 84 bytes: 1 over --max 53 (83 bytes)\n";
    // %1 stands for the folder given to pack. Folder and content problems exit with 1, bad options
    // with 2.
    QTest::newRow("no files") << "empty" << ok << 1 << "webup pack: no files to pack under '%1'\n";
    QTest::newRow("folder missing")
        << "missing" << ok << 1 << "webup pack: %1: No such file or directory\n";
    QTest::newRow("a file as the folder") << "file" << ok << 1 << "webup pack: %1: not a folder\n";
    QTest::newRow("a FIFO in the folder")
        << "fifo" << ok << 1 << "webup pack: Cannot open file \"%1/pipe\". Not a regular file\n";
    QTest::newRow("a dangling link in the folder")
        << "dangling" << ok << 1
        << "webup pack: Cannot open file \"%1/gone\". No such file or directory\n";
    // The link points at a file the system reports as 0 bytes long but which yields bytes when
    // read.
    QTest::newRow("a file of /proc, whose size the system misreports")
        << "proc" << ok << 1
        << "webup pack: Cannot open file \"%1/status\". Its length is not the size the system "
           "reports (0 bytes), as with a file of /proc or /sys, made as it is read; it cannot be "
           "packed\n";
    QTest::newRow("a name GBK cannot store")
        << "emoji" << ok << 1
        << QString::fromUtf8(
               "webup pack: A file name cannot be stored in GBK: %1/😀.htm; --names utf-8 "
               "stores it as it is named on disk\n");
    QTest::newRow("start not hexadecimal")
        << "" << QStringList{"--start", "0x1g", "--max", "54"} << 2
        << "webup pack: --start: '0x1g' is not a hexadecimal number\n";
    QTest::newRow("max with a blank")
        << "" << QStringList{"--start", "100", "--max", " 10000"} << 2
        << "webup pack: --max: ' 10000' is not a hexadecimal number\n";
    // 100000000 hex is one past FFFFFFFF, the largest 32-bit value.
    QTest::newRow("max past 32 bits")
        << "" << QStringList{"--start", "100", "--max", "100000000"} << 2
        << "webup pack: --max: '100000000' is too large: the largest is FFFFFFFF (32 bits)\n";
    QTest::newRow("start empty") << "" << QStringList{"--start", "", "--max", "54"} << 2
                                 << "webup pack: --start needs a value\n";
    QTest::newRow("start missing")
        << "" << QStringList{"--max", "54"} << 2 << "webup pack: --start is missing\n";
    QTest::newRow("exclude empty") << "" << (ok + QStringList{"--exclude", ""}) << 2
                                   << "webup pack: --exclude needs a value\n";
    QTest::newRow("names unknown") << "" << (ok + QStringList{"--names", "latin1"}) << 2
                                   << "webup pack: --names takes gbk or utf-8, not 'latin1'\n";
  }
  void refusedLeavesTheFileAsItWas() {
    QFETCH(QString, setup);
    QFETCH(QStringList, options);
    QFETCH(int, code);
    QFETCH(QString, message);
    TempTree tree;
    writeExample(tree);
    QString folder = tree.absolute("site");
    // mkdir returns the path; empty/sub holds no files.
    if (setup == "empty") folder = tree.mkdir("empty/sub");
    if (setup == "missing") folder = tree.absolute("missing");
    if (setup == "file") folder = tree.absolute("site/index.htm");
    if (setup == "fifo") QCOMPARE(::mkfifo(qPrintable(folder + "/pipe"), 0600), 0);
    if (setup == "dangling") QVERIFY(QFile::link(folder + "/nowhere", folder + "/gone"));
    if (setup == "proc") QVERIFY(QFile::link("/proc/self/status", folder + "/status"));
    if (setup == "emoji") tree.write(QString::fromUtf8("site/😀.htm"), "");
    // An earlier output that no refusal may touch.
    const QString out = tree.write("1.bin", "earlier image");
    const CommandResult r =
        runCommandInProcess(QStringList{"pack", folder} + options + QStringList{"-o", out});
    QCOMPARE(r.code, code);
    // Only the first line is compared, since a usage refusal may add further lines after it.
    QCOMPARE(r.err.section('\n', 0, 0) + '\n', message.arg(folder));
    QCOMPARE(r.out, QString());
    QCOMPARE(contentOf(out), QByteArray("earlier image"));
  }

  // Every name GBK cannot hold is named, five of them and a count, with the way out.
  void namesGbkCannotHold() {
    TempTree tree;
    // Seven names GBK cannot hold, plus one it can, which is not mentioned.
    for (int i = 1; i <= 7; ++i) tree.write(QString::fromUtf8("site/%1😀.htm").arg(i), "");
    tree.write("site/ok.htm", "");
    const CommandResult r = runCommandInProcess(
        {"pack", tree.absolute("site"), "--start", "0", "--max", "FFFF", "-o", tree.absolute("o")});
    QCOMPARE(r.code, 1);
    QString names;
    // The first five are named by their full path, in order 1 to 5, separated by ", ".
    for (int i = 1; i <= 5; ++i)
      names += QString::fromUtf8("%1/%2😀.htm, ").arg(tree.absolute("site")).arg(i);
    // Drops the last ", " before " and 2 more".
    names.chop(2);
    QCOMPARE(r.err, "webup pack: 7 file names cannot be stored in GBK: " + names +
                        " and 2 more; --names utf-8 stores them as they are named on disk\n");
  }

  void outputThatCannotBeCreated() {
    TempTree tree;
    writeExample(tree);
    // The output path is a directory, so pack cannot create the file.
    const QString out = tree.mkdir("1.bin");
    const CommandResult r = runCommandInProcess(
        {"pack", tree.absolute("site"), "--start", "100", "--max", "54", "-o", out});
    QCOMPARE(r.code, 1);
    QCOMPARE(r.err, QString("webup pack: cannot write %1: Is a directory\n").arg(out));
  }

  // -o - puts the image, and only the image, on standard output.
  void packsToStandardOutput() {
    TempTree tree;
    writeExample(tree);
    const CommandResult r = runCommandInProcess(
        {"pack", tree.absolute("site"), "--start", "100", "--max", "54", "-o", "-"});
    QCOMPARE(r.code, 0);
    // bytesOut holds the raw bytes of standard output, while out, the text form, must stay empty.
    QCOMPARE(r.bytesOut.toHex(), layoutImage(0x100, kExample).toHex());
    QCOMPARE(r.out, QString());
    // With -o - the summary moves to standard error so that standard output holds only the image.
    QCOMPARE(r.err, QString("packed 2 files into standard output: 84 bytes\n"));
    // Checks that no file named "-" was created in the current folder.
    QVERIFY(!QFile::exists("-"));
  }

  void theRealBinaryPipesIntoList() {
    QProcess pack, list;
    // Pack's standard output becomes list's standard input; Qt needs this set before pack starts.
    pack.setStandardOutputProcess(&list);
    pack.start(WEBUP_BINARY, {"pack", WEBUP_SOURCE_DIR "/examples/site", "--start", "0x10000",
                              "--max", "20800", "-o", "-"});
    list.start(WEBUP_BINARY, {"list", "-"});
    QVERIFY(pack.waitForFinished());
    QVERIFY(list.waitForFinished());
    QCOMPARE(pack.exitCode(), 0);
    // The rows alone on the pipe; what was listed on stderr.
    QCOMPARE(list.readAllStandardError(),
             QByteArray("webup list: standard input holds 6 files in 704 bytes, laid out for "
                        "00010000\n"));
    QCOMPARE(list.exitCode(), 0);
    // The first row is the first file in byte order of names, at its address.
    QVERIFY(list.readAllStandardOutput().startsWith("00010013         70  /css/style.css\n"));
  }

  void theRealBinaryPacksTheSampleSite() {
    TempTree tree;
    const QString out = tree.absolute("1.bin");
    QProcess pack;
    pack.start(WEBUP_BINARY, {"pack", WEBUP_SOURCE_DIR "/examples/site", "--start", "10000",
                              "--max", "20800", "-o", out});
    QVERIFY(pack.waitForFinished());
    // The sample's Chinese name is stored in GBK, which no browser asks for: told, not refused.
    QCOMPARE(QString::fromUtf8(pack.readAllStandardError()),
             QString::fromUtf8("webup pack: note: no link in a page reaches 1 file on a device: a "
                               "browser asks for a name in UTF-8, and the device compares the "
                               "stored GBK bytes (/说明.txt). Give it an ASCII name, or pack with "
                               "--names utf-8 for a device that compares UTF-8 names\n"));
    QCOMPARE(pack.exitCode(), 0);
    // The summary starts "packed 6 files", so the name GBK cannot reach is still packed.
    QVERIFY(pack.readAllStandardOutput().startsWith("packed 6 files into "));

    QProcess list;
    list.start(WEBUP_BINARY, {"list", out, "--json"});
    QVERIFY(list.waitForFinished());
    QCOMPARE(list.exitCode(), 0);
    const QJsonObject json = QJsonDocument::fromJson(list.readAllStandardOutput()).object();
    // --start 10000 read as hex.
    QCOMPARE(json["start"].toInteger(), 0x10000);
    // The listed length equals the size of the file written.
    QCOMPARE(json["length"].toInteger(), QFileInfo(out).size());
    QStringList names;
    for (const QJsonValue &file : json["files"].toArray()) names << file["name"].toString();
    // The names in the order list reports them, sorted by name, with the Chinese name last.
    QCOMPARE(names, QStringList({"/css/style.css", "/empty.txt", "/img/logo.gif", "/index.htm",
                                 "/js/app.js", QString::fromUtf8("/说明.txt")}));
  }
};

QTEST_GUILESS_MAIN(PackTest)
#include "pack_test.moc"
