#include "core/save_image.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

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
    QCOMPARE(failureOf(path, "image"), message.arg(path));
    // Nothing half-written is left behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList({"folder"}));
  }
};

QTEST_GUILESS_MAIN(SaveImageTest)
#include "save_image_test.moc"
