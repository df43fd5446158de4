#include "core/save_image.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QScopeGuard>
#include <QTest>
#include <cerrno>
#include <cstring>

#include "core/errors.h"
#include "support/temp_tree.h"

namespace {
QByteArray contentOf(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("MISSING");
}

QString failureOf(const QString &path, const QByteArray &image) {
  try {
    saveImage(path, image);
  } catch (const WebupError &error) {
    return error.message();
  }
  return "saved";
}

QString failureOf(const QString &path, const QByteArray &image, SaveCalls &calls) {
  try {
    saveImage(path, image, calls);
  } catch (const WebupError &error) {
    return error.message();
  }
  return "saved";
}

QStringList entriesOf(const QString &folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// Steps of the save that fail, each with its error number.
using Faults = QMap<QString, int>;

// The real calls, with the steps named failing. "short" makes the first write put half its
// bytes and every later one none, the way a file that takes no more shows it; "trickle" has each
// write put at most 1000 bytes and fails nothing.
class FaultyCalls : public SaveCalls {
 public:
  explicit FaultyCalls(const Faults &faults) : faults_(faults) {}
  int makeTemp(char *pattern) override {
    return fails("makeTemp") ? -1 : SaveCalls::makeTemp(pattern);
  }
  ssize_t write(int fd, const char *data, size_t size) override {
    if (faults_.contains("short")) return writes_++ ? 0 : SaveCalls::write(fd, data, size / 2);
    if (faults_.contains("trickle"))
      return SaveCalls::write(fd, data, std::min<size_t>(size, 1000));
    return fails("write") ? -1 : SaveCalls::write(fd, data, size);
  }
  int reserve(int fd, off_t size) override {
    return fails("reserve") ? -1 : SaveCalls::reserve(fd, size);
  }
  int sync(int fd) override { return fails("sync") ? -1 : SaveCalls::sync(fd); }
  int close(int fd) override {
    const int result = SaveCalls::close(fd);  // closed all the same, as Linux does
    return fails("close") ? -1 : result;
  }
  int rename(const char *from, const char *to) override {
    return fails("rename") ? -1 : SaveCalls::rename(from, to);
  }
  int syncFolder(const char *folder) override {
    return fails("syncFolder") ? -1 : SaveCalls::syncFolder(folder);
  }

 private:
  bool fails(const char *step) {
    if (!faults_.contains(step)) return false;
    errno = faults_.value(step);
    return true;
  }
  Faults faults_;
  int writes_ = 0;
};

// Sets or clears the immutable flag of a folder: even root then makes no new file in it, while
// the files already there stay writable.
bool setImmutable(const QString &folder, bool on) {
  const int fd = ::open(qPrintable(folder), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
  ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return ok;
}
}  // namespace

class SaveImageTest : public QObject {
  Q_OBJECT
 private slots:
  void createsAndReplaces() {
    TempTree dir;
    const QString path = dir.absolute("1.bin");
    saveImage(path, "first image");
    QCOMPARE(contentOf(path), QByteArray("first image"));
    QCOMPARE(::chmod(qPrintable(path), 0604), 0);
    saveImage(path, "second");
    QCOMPARE(contentOf(path), QByteArray("second"));
    struct stat st;
    QCOMPARE(::stat(qPrintable(path), &st), 0);
    QCOMPARE(st.st_mode & 07777, 0604u);  // the replaced file keeps its mode
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList({"1.bin"}));
  }

  void replacesTheFileALinkNames() {
    TempTree dir;
    const QString target = dir.write("real.bin", "old");
    const QString link = dir.absolute("1.bin");
    QVERIFY(QFile::link(target, link));
    saveImage(link, "new");
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(contentOf(target), QByteArray("new"));
  }

  void failures_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("message");
    QTest::newRow("a folder of that name") << "folder"
                                           << "Cannot create file \"%1\". Is a directory";
    QTest::newRow("folder missing") << "missing/1.bin"
                                    << "Cannot create file \"%1\". No such file or directory";
    QTest::newRow("a device that is full") << "/dev/full"
                                           << "Stream write error";
  }
  void failures() {
    QFETCH(QString, target);
    QFETCH(QString, message);
    TempTree dir;
    dir.mkdir("folder");
    const QString path = target.startsWith('/') ? target : dir.absolute(target);
    if (target.startsWith('/') && !QFile::exists(target)) QSKIP("no such device here");
    QCOMPARE(failureOf(path, "image"), message.replace("%1", path));
    // Nothing half-written is left behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList({"folder"}));
  }

  // One failure at each step of the save. "old" and "new": what the file holds afterwards;
  // nothing else is ever left in the folder.
  void injectedFailures_data() {
    QTest::addColumn<Faults>("faults");
    QTest::addColumn<bool>("existing");
    QTest::addColumn<QString>("message");  // %1: the path
    QTest::addColumn<QString>("after");
    const QString cannot = "Cannot create file \"%1\". ";
    const QString write = "Stream write error";
    const int refused = EACCES;  // the folder takes no temporary file: written in place
    QTest::newRow("short write, then no more") << Faults{{"short", 0}} << true << write << "old";
    QTest::newRow("short writes are carried on") << Faults{{"trickle", 0}} << true << "saved"
                                                 << "new";
    QTest::newRow("EIO while writing") << Faults{{"write", EIO}} << true << write << "old";
    QTest::newRow("ENOSPC while writing") << Faults{{"write", ENOSPC}} << true << write << "old";
    QTest::newRow("EDQUOT while writing") << Faults{{"write", EDQUOT}} << true << write << "old";
    QTest::newRow("fsync fails") << Faults{{"sync", EIO}} << true << write << "old";
    QTest::newRow("close fails") << Faults{{"close", EIO}} << true << write << "old";
    QTest::newRow("rename fails") << Faults{{"rename", EIO}} << true
                                  << cannot + "Input/output error"
                                  << "old";
    QTest::newRow("no room for the temporary file")
        << Faults{{"makeTemp", ENOSPC}} << true << cannot + "No space left on device"
        << "old";
    QTest::newRow("folder sync fails after the rename")
        << Faults{{"syncFolder", EIO}} << true << write << "new";
    QTest::newRow("a file system that syncs no folders")
        << Faults{{"syncFolder", EINVAL}} << true << "saved"
        << "new";
    QTest::newRow("in place") << Faults{{"makeTemp", refused}} << true << "saved"
                              << "new";
    QTest::newRow("in place, short writes carried on")
        << Faults{{"makeTemp", refused}, {"trickle", 0}} << true << "saved"
        << "new";
    QTest::newRow("in place on a full disk")
        << Faults{{"makeTemp", refused}, {"reserve", ENOSPC}} << true << write << "old";
    QTest::newRow("in place on a file system that reserves nothing")
        << Faults{{"makeTemp", refused}, {"reserve", EOPNOTSUPP}} << true << "saved"
        << "new";
    QTest::newRow("in place, fsync fails")
        << Faults{{"makeTemp", refused}, {"sync", EIO}} << true << write << "new";
    QTest::newRow("in place needs a file to write")
        << Faults{{"makeTemp", refused}} << false << cannot + "Permission denied"
        << "none";
  }
  void injectedFailures() {
    QFETCH(Faults, faults);
    QFETCH(bool, existing);
    QFETCH(QString, message);
    QFETCH(QString, after);
    TempTree dir;
    const QString path = dir.absolute("1.bin");
    // The new image is the longer, so that an overwrite cut short would show.
    const QByteArray oldImage(40000, 'o'), newImage(50000, 'n');
    if (existing) saveImage(path, oldImage);
    FaultyCalls calls(faults);
    QCOMPARE(failureOf(path, newImage, calls), message.replace("%1", path));
    const QByteArray expected = after == "old" ? oldImage : after == "new" ? newImage : "MISSING";
    QCOMPARE(contentOf(path), expected);
    QCOMPARE(entriesOf(dir.path()), after == "none" ? QStringList() : QStringList({"1.bin"}));
  }

  // A folder that takes no new file, for real: the existing 1.bin is overwritten in place; a
  // file that is not there yet cannot be made.
  void unwritableFolderForReal() {
    TempTree dir;
    const QString folder = dir.mkdir("locked");
    const QString path = folder + "/1.bin";
    saveImage(path, "old image");
    const bool root = ::geteuid() == 0;
    if (root ? !setImmutable(folder, true) : ::chmod(qPrintable(folder), 0555) != 0)
      QSKIP("cannot lock a folder against new files here");
    const auto unlock = qScopeGuard(
        [&] { root ? setImmutable(folder, false) : ::chmod(qPrintable(folder), 0755) == 0; });
    QVERIFY(!QFile(folder + "/probe").open(QIODevice::WriteOnly));
    saveImage(path, "new");
    QCOMPARE(contentOf(path), QByteArray("new"));
    QCOMPARE(entriesOf(folder), QStringList({"1.bin"}));
    const QString other = folder + "/2.bin";
    QVERIFY(failureOf(other, "new").startsWith(QString("Cannot create file \"%1\". ").arg(other)));
  }

  // A full disk for real, on a small tmpfs: the new image does not fit beside the old one.
  void fullDiskForReal() {
    TempTree dir;
    const QString mount = dir.mkdir("small");
    if (::mount("tmpfs", qPrintable(mount), "tmpfs", 0, "size=256k") != 0)
      QSKIP(qPrintable(QString("cannot mount a small tmpfs here (%1): the full disk is only "
                               "injected")
                           .arg(std::strerror(errno))));
    const auto unmount = qScopeGuard([&] { ::umount2(qPrintable(mount), MNT_DETACH); });
    const QString path = mount + "/1.bin";
    const QByteArray oldImage(100 * 1024, 'o'), newImage(200 * 1024, 'n');
    saveImage(path, oldImage);
    QCOMPARE(failureOf(path, newImage), QString("Stream write error"));
    QCOMPARE(contentOf(path), oldImage);
    QCOMPARE(entriesOf(mount), QStringList({"1.bin"}));
    saveImage(path, newImage.left(120 * 1024));  // room for both: saved
    QCOMPARE(contentOf(path), newImage.left(120 * 1024));
  }
};

QTEST_GUILESS_MAIN(SaveImageTest)
#include "save_image_test.moc"
