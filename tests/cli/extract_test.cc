/*
 * Checks the extract command end to end. Each test builds an image with layoutImage or with the
 * pack command inside a TempTree, runs extract in process, and checks the exit code, the messages
 * and the files that result. snapshot records every entry of the temporary tree, links and special
 * files included. Tests that expect a refusal or a rollback can therefore demand that the whole
 * tree, outside the output folder too, be exactly as before. One test runs the built binary as a
 * child process instead, so that a file size limit binds the child alone.
 */
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTest>

#include "support/layout_image.h"
#include "support/run_command.h"
#include "support/temp_tree.h"

namespace {
// An unreadable file reads as MISSING, so a comparison against real content fails visibly.
QByteArray contentOf(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("MISSING");
}

// Every entry under dir, links not followed: its path, its kind and its content or target.
QStringList snapshot(const QString &dir) {
  QStringList entries;
  QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QFileInfo info(it.next());
    // Each path is kept relative to dir, leading slash included, so snapshots from two moments can
    // be compared.
    const QString path = info.filePath().mid(dir.size());
    // A link is recorded by its target and never followed, so a link that was swapped or written
    // through shows up.
    if (info.isSymLink())
      entries << path + " -> " + info.symLinkTarget();
    else if (info.isDir())
      entries << path + "/";
    else if (struct stat st; ::lstat(qPrintable(info.filePath()), &st) == 0 && !S_ISREG(st.st_mode))
      entries << path + " (special)";
    else
      entries << path + " = " + QString::fromLatin1(contentOf(info.filePath()).toHex());
  }
  // QDirIterator gives no set order, so the list is sorted before any comparison.
  entries.sort();
  return entries;
}

// Three files, one of them two folders deep, so links and files can be planted at out/js and at
// out/js/lib.
const QList<ImageFileBytes> kSite = {
    {"/index.htm", "<html>"}, {"/js/app.js", "go();"}, {"/js/lib/x.js", "x"}};

// Lists only files, relative to dir with no leading slash, so empty folders do not show.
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
  // The tree includes an empty file and a non-ASCII name; both must come back, and the count of 4
  // includes the empty file.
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
    // out/deeper does not exist yet, so extract must create the missing parents.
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
    // These stored names have no leading slash; they still land under out.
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
    // This name repeats the first file's path, and the next row uses that file as a folder.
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
    // The harmless /good.txt comes first, so the test shows that even names that pass are not
    // written once another is refused.
    const QString image =
        tree.write("1.bin", layoutImage(0, {{"/good.txt", "good"}, {name, "bad"}}));
    const QString out = tree.absolute("out");
    const CommandResult r = runCommandInProcess({"extract", image, out});
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.startsWith("webup extract: refusing the stored name \""), qPrintable(r.err));
    QVERIFY2(r.err.endsWith("\": " + why + "\n"), qPrintable(r.err));
    QVERIFY(!QFileInfo::exists(out));
    // Nothing outside out may have been created either.
    QVERIFY(!QFileInfo::exists(tree.absolute("evil")));
  }

  void damagedImage_data() {
    QTest::addColumn<QByteArray>("image");
    QTest::newRow("no image at all") << QByteArray(40, '\x7f');
    // An empty stored name is refused as a damaged image, not as an unsafe name.
    QTest::newRow("an empty stored name") << layoutImage(0, {{"/good.txt", "good"}, {"", "bad"}});
  }
  // Every target is checked before anything is written; a refusal leaves the tree as it was.
  void refusalsLeaveTheTreeUntouched_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("force");
    QTest::addColumn<QString>("refusal");
    // Each setup is a kind (file, folder, link or fifo) followed by a path under the tree.
    QTest::newRow("an existing file")
        << "file out/index.htm" << false << "out/index.htm: the file exists (--force replaces it)";
    QTest::newRow("a file where a folder must go")
        << "file out/js" << true << "out/js: a file stands where a folder must go";
    QTest::newRow("a folder where the file must go")
        << "folder out/index.htm" << true
        << "out/index.htm: a folder stands where the file must go";
    QTest::newRow("a link on the path pointing outside")
        << "link out/js" << false
        << "out/js: a symbolic link stands on the path; nothing is written through one";
    QTest::newRow("a link deeper, with --force")
        << "link out/js/lib" << true
        << "out/js/lib: a symbolic link stands on the path; nothing is written through one";
    QTest::newRow("a link as the file itself, with --force")
        << "link out/index.htm" << true
        << "out/index.htm: a symbolic link stands on the path; nothing is written through one";
    QTest::newRow("a FIFO as the file")
        << "fifo out/js/app.js" << true << "out/js/app.js: not a regular file";
  }
  void refusalsLeaveTheTreeUntouched() {
    QFETCH(QString, setup);
    QFETCH(bool, force);
    QFETCH(QString, refusal);
    TempTree tree;
    const QString image = tree.write("1.bin", layoutImage(0, kSite));
    tree.write("outside/victim", "keep");
    tree.mkdir("outside/lib");
    tree.mkdir("out");
    const QString kind = setup.section(' ', 0, 0), target = tree.absolute(setup.section(' ', 1));
    QDir().mkpath(QFileInfo(target).path());
    if (kind == "file") tree.write(setup.section(' ', 1), "old");
    if (kind == "folder") tree.mkdir(setup.section(' ', 1));
    // A link ending in .htm points at outside/victim, any other at the outside folder, so a write
    // through either link would change the snapshot.
    if (kind == "link")
      QVERIFY(QFile::link(tree.absolute(target.endsWith(".htm") ? "outside/victim" : "outside"),
                          target));
    if (kind == "fifo") QCOMPARE(::mkfifo(qPrintable(target), 0600), 0);
    // The snapshot is taken after setup, so it holds the planted entry.
    const QStringList before = snapshot(tree.path());

    QStringList args = {"extract", image, tree.absolute("out")};
    if (force) args << "--force";
    const CommandResult r = runCommandInProcess(args);
    QCOMPARE(r.code, 1);
    QCOMPARE(r.err, "webup extract: " + tree.path() + "/" + refusal +
                        "\nwebup extract: nothing was written\n");
    QCOMPARE(r.out, QString());
    QCOMPARE(snapshot(tree.path()), before);
  }

  void forceReplacesAFile() {
    TempTree tree;
    const QString image = tree.write("1.bin", layoutImage(0, kSite));
    tree.write("out/index.htm", "old");
    tree.write("out/keep.txt", "mine");
    const CommandResult r =
        runCommandInProcess({"extract", image, tree.absolute("out"), "--force", "-v"});
    QCOMPARE(r.err, QString());
    QCOMPARE(r.code, 0);
    // -v prints each written path in image order before the summary; keep.txt is not in the image
    // and must survive.
    QCOMPARE(r.out, QString("%1/index.htm\n%1/js/app.js\n%1/js/lib/x.js\n"
                            "extracted 3 files into %1\n")
                        .arg(tree.absolute("out")));
    QCOMPARE(contentOf(tree.absolute("out/index.htm")), QByteArray("<html>"));
    QCOMPARE(filesUnder(tree.absolute("out")),
             QStringList({"index.htm", "js/app.js", "js/lib/x.js", "keep.txt"}));
  }

  // A write that fails part-way (here past a file size limit) takes back what this run wrote and
  // names the failure.
  void aFailedWriteTakesEverythingBack() {
    TempTree tree;
    // big.bin is 64 KiB, four times the 16 KiB limit, and comes third, so files are already
    // written when it fails.
    const QString image =
        tree.write("1.bin", layoutImage(0, {{"/a.htm", "a"},
                                            {"/new/b.htm", "b"},
                                            {"/old/big.bin", QByteArray(64 * 1024, 'B')},
                                            {"/z.htm", "z"}}));
    tree.write("out/old/mine.txt", "mine");
    const QStringList before = snapshot(tree.path());
    QProcess extract;
    // The modifier runs in the child before exec, so the limit binds only webup; run in process,
    // it would bind the test itself.
    extract.setChildProcessModifier([] {
      ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
      const rlimit limit{16 * 1024, 16 * 1024};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    extract.start(WEBUP_BINARY, {"extract", image, tree.absolute("out")});
    QVERIFY(extract.waitForFinished());
    QCOMPARE(extract.exitCode(), 1);
    const QString err = QString::fromLocal8Bit(extract.readAllStandardError());
    // The counts match a.htm, new/b.htm and the partly written big.bin, plus the folder new; out
    // and old held mine.txt before the run.
    QCOMPARE(err,
             QString("webup extract: cannot write %1/old/big.bin: File too large; removed what "
                     "this run wrote (3 files, 1 folder)\n")
                 .arg(tree.absolute("out")));
    // Equal snapshots show that mine.txt stayed and that every entry made by this run is gone.
    QCOMPARE(snapshot(tree.path()), before);
  }

  void damagedImage() {
    QFETCH(QByteArray, image);
    TempTree tree;
    const CommandResult r =
        runCommandInProcess({"extract", tree.write("1.bin", image), tree.absolute("out")});
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.startsWith("webup extract: Not a valid web image: "), qPrintable(r.err));
    // A damaged image is refused before the output folder is made.
    QVERIFY(!QFileInfo::exists(tree.absolute("out")));
  }
};

QTEST_GUILESS_MAIN(ExtractTest)
#include "extract_test.moc"
