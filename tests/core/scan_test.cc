/*
 * Checks ScanFolder, which walks a folder and fills a TFileListInfo with the files found
 * (FileList), their summed size (TotalSize), the folders entered (Folders) and the outermost
 * folders that hold no listed file (EmptyFolders). Each test builds a TempTree, sometimes adds
 * links, pipes, locked folders or names that are not UTF-8, then scans it and compares the paths,
 * made relative to the tree. Other cases cover normalizeFolder on a typed folder argument, the
 * WebupError an unlistable folder raises, leaveOut dropping a file by identity, and the optional
 * hook ScanFolder calls for each entry.
 */
#include "core/scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QScopeGuard>
#include <QTest>
#include <functional>

#include "core/errors.h"
#include "support/as_plain_user.h"
#include "support/temp_tree.h"

namespace {
// Paths are compared as raw bytes in the local 8-bit encoding, the form ScanFolder takes and fills
// in.
QByteArray bytes(const QString &path) { return QFile::encodeName(path); }

// Paths relative to the scanned folder, so rows stay readable.
QStringList relative(const QList<QByteArray> &list, const QString &root) {
  QStringList out;
  for (const QByteArray &path : list) {
    const QString text = QFile::decodeName(path);
    // A path under root loses the root and its slash, so "/tmp/x/a.htm" under "/tmp/x" becomes
    // "a.htm"; any other path keeps its full text behind "OUTSIDE:", so a stray entry shows whole
    // in a failed comparison.
    out << (text.startsWith(root + '/') ? text.mid(root.size() + 1) : "OUTSIDE:" + text);
  }
  return out;
}

// Scans into a fresh TFileListInfo and keeps only the file list, for tests that do not check
// sizes.
QList<QByteArray> listed(const QByteArray &dir) {
  TFileListInfo info;
  ScanFolder(dir, info);
  return info.FileList;
}
}  // namespace

class ScanTest : public QObject {
  Q_OBJECT
 private slots:
  void depthFirstInNameOrder() {
    TempTree tree;
    tree.write("z.css", "zz");
    tree.write("img/icons/c.png", "ccc");
    tree.write("img/b.gif", "b");
    tree.write("a.htm", "aaaa");
    TFileListInfo info;
    ScanFolder(bytes(tree.path()), info);
    // A folder is entered where its name falls, so img's files come between a.htm and z.css, and
    // b.gif comes before the icons folder by name.
    QCOMPARE(relative(info.FileList, tree.path()),
             QStringList({"a.htm", "img/b.gif", "img/icons/c.png", "z.css"}));
    QCOMPARE(info.FileList[0], bytes(tree.path() + "/a.htm"));
    // a.htm 4, c.png 3, b.gif 1 and z.css 2 make 10.
    QCOMPARE(info.TotalSize, 10);  // folders count 0
  }

  void orderFoldsAsciiLettersOnly() {
    TempTree tree;
    for (const char *name : {"b.txt", "_u.txt", "aB.txt", "Ab.txt", "ab", "a.txt", "A.txt",
                             "img.txt", "img/x", "\xc3\xa9.txt", "Z"})
      tree.write(QString::fromUtf8(name), "");
    // The rows fit ASCII letters compared as upper case, ties broken by raw bytes, and all other
    // bytes taken as they are: "Z" comes before "_u.txt" because 'Z' is below '_', "Ab.txt" comes
    // before "aB.txt" on the tie, the folder "img" comes before "img.txt" as the shorter name, and
    // the UTF-8 name, whose first byte is above ASCII, comes last.
    QCOMPARE(relative(listed(bytes(tree.path())), tree.path()),
             QStringList({"A.txt", "a.txt", "ab", "Ab.txt", "aB.txt", "b.txt", "img/x", "img.txt",
                          "Z", "_u.txt", QString::fromUtf8("\xc3\xa9.txt")}));
  }

  // Each row wraps the tree's path in text a user might type around it; normalizeFolder must bring
  // every row back to the bare path, or a leftover slash would turn "/a.htm" into "//a.htm" in the
  // list.
  void folderArgumentIsNormalised_data() {
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("suffix");
    QTest::newRow("as is") << ""
                           << "";
    QTest::newRow("trailing /") << ""
                                << "/";
    QTest::newRow("trailing //") << ""
                                 << "//";
    QTest::newRow("blanks") << "  "
                            << " ";
    QTest::newRow("control bytes and / then blank") << "\t\n"
                                                    << "/\r\n ";
  }
  void folderArgumentIsNormalised() {
    QFETCH(QString, prefix);
    QFETCH(QString, suffix);
    TempTree tree;
    tree.write("a.htm", "123");
    tree.write("js/app.js", "45");
    TFileListInfo info;
    ScanFolder(normalizeFolder(bytes(prefix + tree.path() + suffix)), info);  // the window's field
    QCOMPARE(info.FileList,
             QList<QByteArray>({bytes(tree.path() + "/a.htm"), bytes(tree.path() + "/js/app.js")}));
    QCOMPARE(info.TotalSize, 5);
  }

  // Each row must give an empty list and a zero total without throwing: a missing path, a folder
  // with nothing in it, a tree of folders only, a plain file given as the folder, and a blank
  // argument.
  void emptyCases_data() {
    QTest::addColumn<QString>("dir");
    QTest::newRow("missing folder") << "missing";
    QTest::newRow("empty folder") << "empty";
    QTest::newRow("only empty subfolders") << "hollow";
    QTest::newRow("a file") << "file.txt";
    QTest::newRow("blank") << "";
  }
  void emptyCases() {
    QFETCH(QString, dir);
    TempTree tree;
    tree.mkdir("empty");
    tree.mkdir("hollow/a/b");
    tree.mkdir("hollow/c");
    tree.write("file.txt", "x");
    // The blank row hands spaces and a tab straight to ScanFolder, with no normalizeFolder in
    // between.
    const QByteArray arg = dir.isEmpty() ? QByteArray(" \t ") : bytes(tree.absolute(dir));
    TFileListInfo info;
    ScanFolder(arg, info);
    QCOMPARE(info.FileList, QList<QByteArray>());
    QCOMPARE(info.TotalSize, 0);
  }

  void hiddenAndReadOnlyFilesCount() {
    TempTree tree;
    tree.write(".hidden", "12");
    tree.write(".git/config", "3");
    QFile::setPermissions(tree.write("ro.txt", "456"), QFileDevice::ReadOwner);
    TFileListInfo info;
    ScanFolder(bytes(tree.path()), info);
    // A leading dot or a mode of owner-read only keeps nothing out; .git/config sorts before
    // .hidden because 'g' is below 'h'.
    QCOMPARE(relative(info.FileList, tree.path()),
             QStringList({".git/config", ".hidden", "ro.txt"}));
    // 2 + 1 + 3 bytes.
    QCOMPARE(info.TotalSize, 6);
  }

  void symlinkLoopsEnd() {
    TempTree tree;
    tree.write("a.txt", "1");
    tree.write("sub/b.txt", "22");
    // Three links lead back into folders already on the walk: sub/up to the root by its absolute
    // path, sub/self to sub itself, and sub/again to sub through its parent. The scan must end and
    // list each real file once.
    QVERIFY(::symlink(qPrintable(tree.path()), qPrintable(tree.absolute("sub/up"))) == 0);
    QVERIFY(::symlink(".", qPrintable(tree.absolute("sub/self"))) == 0);
    QVERIFY(::symlink("../sub", qPrintable(tree.absolute("sub/again"))) == 0);
    TFileListInfo info;
    ScanFolder(bytes(tree.path()), info);
    QCOMPARE(relative(info.FileList, tree.path()), QStringList({"a.txt", "sub/b.txt"}));
    QCOMPARE(info.TotalSize, 3);
  }

  void symlinksAreFollowed() {
    TempTree tree, elsewhere;
    elsewhere.write("shared/s.css", "sss");
    elsewhere.write("f.txt", "ff");
    tree.mkdir("site");
    QVERIFY(::symlink(qPrintable(elsewhere.absolute("shared")),
                      qPrintable(tree.absolute("site/css"))) == 0);
    QVERIFY(::symlink(qPrintable(elsewhere.absolute("f.txt")),
                      qPrintable(tree.absolute("site/f.txt"))) == 0);
    QVERIFY(::symlink("nowhere", qPrintable(tree.absolute("site/dangling"))) == 0);
    TFileListInfo info;
    // Links are followed to targets outside the scanned folder, yet the listed paths stay under
    // the link's own name: css/s.css, not the target's path.
    ScanFolder(bytes(tree.absolute("site")), info);
    // The dangling link is listed like a file that cannot be read; it adds nothing to the total.
    QCOMPARE(relative(info.FileList, tree.absolute("site")),
             QStringList({"css/s.css", "dangling", "f.txt"}));
    // s.css 3 bytes plus f.txt 2; the dangling link adds 0.
    QCOMPARE(info.TotalSize, 5);
  }

  void specialFilesAreListed() {
    TempTree tree;
    // A named pipe is listed like a regular file.
    QVERIFY(::mkfifo(qPrintable(tree.absolute("pipe")), 0600) == 0);
    tree.write("x", "1");
    QCOMPARE(relative(listed(bytes(tree.path())), tree.path()), QStringList({"pipe", "x"}));
  }

  void namesThatAreNotUtf8() {
    TempTree tree;
    // The name's bytes are not valid UTF-8, so the file is made with open(2) on the raw bytes, and
    // the list must hand back exactly those bytes.
    const QByteArray name = bytes(tree.path()) + "/\xff\xfe.htm";
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT, 0644);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, "abc", 3), 3);
    ::close(fd);
    TFileListInfo info;
    ScanFolder(bytes(tree.path()), info);
    QCOMPARE(info.FileList, QList<QByteArray>({name}));
    QCOMPARE(info.TotalSize, 3);
    ::unlink(name.constData());  // a name the temporary folder cannot remove by itself
  }

  // A folder that is there but cannot be listed stops the scan with its name and the reason:
  // leaving its files out would give an image that only looks complete. Deep or at the top.
  void unlistableFolderStopsTheScan_data() {
    QTest::addColumn<QString>("locked");
    QTest::newRow("below") << "site/locked";
    QTest::newRow("the folder itself") << "site";
  }
  void unlistableFolderStopsTheScan() {
    QFETCH(QString, locked);
    TempTree tree;
    tree.write("site/a.htm", "a");
    tree.write("site/locked/b.htm", "b");
    const QString folder = tree.absolute(locked);
    // Mode 0 takes away read and search on the folder; the scope guard puts back 0755 however the
    // test ends, so the files under it can be reached again.
    QVERIFY(::chmod(qPrintable(folder), 0) == 0);
    const auto unlock = qScopeGuard([&] { ::chmod(qPrintable(folder), 0755); });
    {
      // If the file under the locked folder still opens while an AsPlainUser is alive, mode 000
      // does not bind this process and the case cannot be shown, so it is skipped.
      const AsPlainUser plain;
      if (QFile(tree.absolute("site/locked/b.htm")).open(QIODevice::ReadOnly))
        QSKIP("this process lists folders of mode 000 whatever it does");
    }
    // Runs a pass while an AsPlainUser is alive and returns the WebupError's message, or "listed"
    // when nothing was thrown, so a scan that wrongly succeeds fails the comparison with a
    // readable value.
    const auto failureOf = [&](const std::function<void()> &pass) -> QString {
      const AsPlainUser plain;
      try {
        pass();
      } catch (const WebupError &error) {
        return error.message();
      }
      return "listed";
    };
    // The message names the locked folder itself, whether it is the top folder or the one below,
    // followed by the reason.
    const QString expected = QString("Cannot open folder \"%1\". Permission denied").arg(folder);
    const QByteArray site = bytes(tree.absolute("site"));
    TFileListInfo info;
    QCOMPARE(failureOf([&] { ScanFolder(site, info); }), expected);
  }

  // Its own output is left out of what a pack packs, whatever name the output was given.
  void leaveOutTakesTheFileByIdentity() {
    TempTree tree;
    tree.write("a.htm", "12345");
    const QString bin = tree.write("out/1.bin", "previous image");
    tree.write("z.htm", "zz");
    QVERIFY(::symlink(qPrintable(bin), qPrintable(tree.absolute("other-name"))) == 0);
    TFileListInfo info;
    ScanFolder(bytes(tree.path()), info);
    // a.htm, other-name (a link to the old image), out/1.bin and z.htm.
    QCOMPARE(info.FileList.size(), 4);
    // The link and the file it points to share one identity, so both leave the list; the path
    // handed back is the link's.
    QCOMPARE(leaveOut(info, bytes(bin)), std::optional(bytes(tree.absolute("other-name"))));
    QCOMPARE(relative(info.FileList, tree.path()), QStringList({"a.htm", "z.htm"}));
    // Only a.htm's 5 and z.htm's 2 bytes remain: none of the old image's bytes stay, under either
    // name.
    QCOMPARE(info.TotalSize, 5 + 2);
    // Scanned shrinks along with FileList to two entries.
    QCOMPARE(info.Scanned.size(), 2);
    // A path that names no listed file gives nullopt.
    QCOMPARE(leaveOut(info, bytes(tree.absolute("missing"))), std::nullopt);
  }

  // Besides the files: every folder entered, for serve's watcher, and the outermost ones that
  // hold no listed file, for the empty-folder note. Links are followed as for the files; a save's
  // temporary is no file of the image, so a folder holding only one holds nothing.
  void foldersEnteredAndThoseThatHoldNoFile() {
    TempTree elsewhere;
    elsewhere.write("shared/s.css", "s");
    elsewhere.mkdir("shared/empty/deeper");
    TempTree tree;
    tree.write("site/a.htm", "a");
    tree.mkdir("site/old/older");
    tree.write("site/saved/.webup-AbC123", "stale");
    tree.write("site/js/app.js", "j");
    tree.mkdir("site/js/none");
    tree.mkdir("site/js/up");
    const QString site = tree.absolute("site");
    QVERIFY(::symlink(qPrintable(elsewhere.absolute("shared")), qPrintable(site + "/css")) == 0);
    QVERIFY(::symlink("..", qPrintable(site + "/js/up/back")) == 0);  // a way back up
    TFileListInfo info;
    ScanFolder(bytes(site), info);
    QCOMPARE(relative(info.FileList, site), QStringList({"a.htm", "css/s.css", "js/app.js"}));
    // Folders are written with a trailing '/', the scanned folder first.
    QCOMPARE(info.Folders.first(), bytes(site + "/"));
    // css/ is entered through its link, with the target's empty folders under it; js/up/back leads
    // back to js, which was already entered, so nothing is added under it.
    QCOMPARE(relative(info.Folders.mid(1), site),
             QStringList({"css/", "css/empty/", "css/empty/deeper/", "js/", "js/none/", "js/up/",
                          "old/", "old/older/", "saved/"}));
    // Only the outermost empty folder of a chain is named: old/ but not old/older/, css/empty/ but
    // not its deeper/. js/up/ counts because its only entry is a link to a folder already walked,
    // and saved/ because its one file is missing from the file list.
    QCOMPARE(relative(info.EmptyFolders, site),
             QStringList({"css/empty/", "js/none/", "js/up/", "old/", "saved/"}));
  }

  void hookRunsOncePerEntry() {
    TempTree tree;
    tree.write("a", "");
    tree.write("sub/b", "");
    int calls = 0;
    TFileListInfo info;
    // The hook is called for each entry read, the dot entries included, not for each listed file:
    // two files here give seven calls.
    ScanFolder(bytes(tree.path()), info, [&] { ++calls; });
    QCOMPARE(calls, 7);  // ".", "..", a, sub at the top; ".", "..", b below
  }
};

QTEST_GUILESS_MAIN(ScanTest)
#include "scan_test.moc"
