// Folders that fight back, built once through the window's build button and once with
// `webup pack`: each ends with a clear text, and what was there before (the window's image and
// its 1.bin, the command's FILE) stays whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <climits>

#include "core/image_reader.h"
#include "gui/panel_bar.h"
#include "gui/tform1.h"
#include "support/as_plain_user.h"
#include "support/fake_dialogs.h"
#include "support/run_command.h"
#include "support/temp_tree.h"

namespace {
const QString kScanning = "Scanning file...";
const QString kInit = "Initializing...";
const QString kSaveOk = "Bin save finished";

QByteArray readFile(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<cannot read>");
}

// A folder nested so deep that the full path of the file at its bottom is longer than PATH_MAX;
// made level by level relative to the one above, since no call takes the whole path.
QString makeTooDeep(const QString &root) {
  const QByteArray level(200, 'd');
  int fd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY);
  QString path = root;
  while (path.size() < PATH_MAX) {
    ::mkdirat(fd, level.constData(), 0755);
    const int next = ::openat(fd, level.constData(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
    path += '/' + QString::fromLatin1(level);
  }
  const int file = ::openat(fd, "deep.htm", O_WRONLY | O_CREAT, 0644);
  ::close(file);
  ::close(fd);
  return path;
}

// The window with its dialogs faked and 1.bin in a folder of its own.
struct Window {
  FakeDialogs dialogs;
  TForm1 form{&dialogs};
  TempTree bin;
  Window() { form.binFolder = bin.path(); }
  void build(const QString &folder) {
    form.edtStartAddr->setText("10000");
    form.edtMaxSize->setText("FFFFFFFF");
    dialogs.folder = folder;
    dialogs.errors.clear();
    form.btn1->click();
  }
  QString status() const { return form.stat1->panelText(0); }
  QByteArray saved() const { return readFile(bin.absolute("1.bin")); }
};
}  // namespace

class HostileFolderTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

  void endsWithAClearText_data() {
    QTest::addColumn<QString>("kind");
    // {folder} and {bad} stand for the picked folder and the file the text is about.
    QTest::addColumn<QString>("status");   // the window's panel 0 at the end
    QTest::addColumn<QString>("error");    // the window's error box, if any
    QTest::addColumn<QString>("message");  // what `webup pack` says on stderr
    QTest::newRow("a link to itself")
        << "self link" << kInit << "Cannot open file \"{bad}\". Too many levels of symbolic links"
        << "Cannot open file \"{bad}\". Too many levels of symbolic links";
    // Leaving its files out would make an image that only looks complete.
    QTest::newRow("a folder that cannot be listed")
        << "locked folder" << kScanning << "Cannot open folder \"{bad}\". Permission denied"
        << "Cannot open folder \"{bad}\". Permission denied";
    QTest::newRow("a file that cannot be read")
        << "unreadable file" << kInit << "Cannot open file \"{bad}\". Permission denied"
        << "Cannot open file \"{bad}\". Permission denied";
    // The size the scan sees is 0, yet reading gives bytes: a file that grows as it is read.
    // Trying again would read the same: the window and the command line say what it is.
    QTest::newRow("a file of /proc, whose size the system misreports")
        << "growing" << kInit
        << "Cannot open file \"{bad}\". Its length is not the size the system reports (0 "
           "bytes), as with a file of /proc or /sys, made as it is read; it cannot be packed"
        << "Cannot open file \"{bad}\". Its length is not the size the system reports (0 "
           "bytes), as with a file of /proc or /sys, made as it is read; it cannot be packed";
    QTest::newRow("a name that is not UTF-8")
        << "not utf-8"
        << "A file name cannot be stored in GBK: {bad}"
        << ""
        << "A file name cannot be stored in GBK: {bad}; --names utf-8 stores it as it is named "
           "on disk";
    // The scan cannot ask about the deepest folder by its path, so it is listed like a file,
    // and opening it says why.
    QTest::newRow("a path longer than PATH_MAX")
        << "too deep" << kInit << "Cannot open file \"{bad}\". File name too long"
        << "Cannot open file \"{bad}\". File name too long";
  }
  void endsWithAClearText() {
    QFETCH(QString, kind);
    QFETCH(QString, status);
    QFETCH(QString, error);
    QFETCH(QString, message);

    TempTree earlier, site, out;
    earlier.write("old.htm", "the earlier image");
    site.write("index.htm", "<html></html>");
    QString bad;
    if (kind == "self link") {
      bad = site.absolute("loop");
      QVERIFY(::symlink("loop", QFile::encodeName(bad).constData()) == 0);
    } else if (kind == "unreadable file") {
      bad = site.write("secret.htm", "secret");
      QVERIFY(::chmod(QFile::encodeName(bad).constData(), 0) == 0);
    } else if (kind == "locked folder") {
      site.write("locked/b.htm", "bb");
      bad = site.absolute("locked");
      QVERIFY(::chmod(QFile::encodeName(bad).constData(), 0) == 0);
    } else if (kind == "growing") {
      bad = site.absolute("status");
      QVERIFY(::symlink("/proc/self/status", QFile::encodeName(bad).constData()) == 0);
    } else if (kind == "not utf-8") {
      const QByteArray name = QFile::encodeName(site.path()) + "/\xff.htm";
      const int fd = ::open(name.constData(), O_WRONLY | O_CREAT, 0644);
      QVERIFY(fd >= 0);
      ::close(fd);
      bad = QFile::decodeName(name);
    } else if (kind == "too deep") {
      bad = makeTooDeep(site.path());
    }
    const auto fill = [&](QString text) {
      return text.replace("{folder}", site.path()).replace("{bad}", bad);
    };

    const AsPlainUser plain;
    if (kind == "unreadable file" && QFile(bad).open(QIODevice::ReadOnly))
      QSKIP("this process reads files of mode 000 whatever it does");

    Window w;
    w.build(earlier.path());
    QCOMPARE(w.status(), kSaveOk);
    const QByteArray earlierImage = w.form.image();
    w.build(site.path());
    QCOMPARE(w.status(), fill(status));
    QCOMPARE(w.dialogs.errors, error.isEmpty() ? QStringList() : QStringList{fill(error)});
    QVERIFY(w.form.image() == earlierImage);
    QCOMPARE(w.form.imageSize(), qint64(earlierImage.size()));
    QVERIFY(w.saved() == earlierImage);

    const QString file = out.write("1.bin", "earlier image");
    const CommandResult r = runCommandInProcess(
        {"pack", site.path(), "--start", "10000", "--max", "FFFFFFFF", "-o", file});
    QCOMPARE(r.code, 1);
    QCOMPARE(r.err, "webup pack: " + fill(message) + '\n');
    QCOMPARE(readFile(file), QByteArray("earlier image"));
    // Too deep for the temporary folder to remove by full paths, or a name it cannot hold:
    // rm walks it level by level, byte names and all.
    if (kind == "too deep" || kind == "not utf-8") QProcess::execute("rm", {"-rf", site.path()});
  }

  // A link back up the tree is not entered again: the build ends, and the image holds each
  // file once.
  void linkLoopsUpTheTree() {
    TempTree site;
    site.write("a.htm", "a");
    site.write("sub/b.htm", "bb");
    QVERIFY(::symlink("..", QFile::encodeName(site.absolute("sub/up")).constData()) == 0);
    QVERIFY(::symlink(".", QFile::encodeName(site.absolute("sub/self")).constData()) == 0);
    Window w;
    w.build(site.path());
    QCOMPARE(w.status(), kSaveOk);
    QStringList names;
    for (const ImageEntry &entry : readImage(w.form.image(), 0x10000).files)
      names << QString::fromLatin1(entry.name);
    QCOMPARE(names, QStringList({"/a.htm", "/sub/b.htm"}));
    QVERIFY(w.saved() == w.form.image());
  }
};

QTEST_MAIN(HostileFolderTest)
#include "hostile_folder_test.moc"
