#include "core/build.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QTest>

#include "core/errors.h"
#include "core/image_layout.h"
#include "core/image_plan.h"
#include "core/image_reader.h"
#include "gui/pack_status.h"
#include "support/layout_image.h"
#include "support/temp_tree.h"

using Tree = QList<QPair<QString, QByteArray>>;  // relative path, content; in scan order
Q_DECLARE_METATYPE(Tree)

namespace {
QByteArray bytes(const QString &path) { return QFile::encodeName(path); }

PackResult scanAndPack(const QString &folder, quint32 start, quint32 max = 0xFFFFFFFF,
                       NameEncoding names = NameEncoding::Gbk) {
  TFileListInfo info;
  ScanFolder(bytes(folder), info);
  return packImage(bytes(folder), info, start, max, names);
}

// A listing under /w of files that need not exist (the limits are checked before any file is
// opened), each stored as "/" + digits + NUL, storedLength bytes in all.
TFileListInfo fakeList(int count, int storedLength, qint64 total = 0) {
  TFileListInfo info;
  for (int i = 0; i < count; ++i)
    info.FileList.append("/w/" + QByteArray::number(i).rightJustified(storedLength - 2, '0'));
  info.TotalSize = total;
  return info;
}

QString openFailure(const QString &folder, quint32 start = 0) {
  try {
    scanAndPack(folder, start);
  } catch (const WebupError &error) {
    return error.message();
  }
  return "packed";
}
}  // namespace

class BuildTest : public QObject {
  Q_OBJECT
 private slots:
  // The packed image is byte for byte the layout of the files in scan order.
  void packsTheScannedTree_data() {
    QTest::addColumn<quint32>("start");
    QTest::addColumn<Tree>("tree");
    QTest::newRow("two files of the worked example")
        << 0x100u << Tree{{"index.htm", "0123456789"}, {"js/app.js", "abcdefg"}};
    QTest::newRow("one empty file") << 0x10000u << Tree{{"empty", ""}};
    QTest::newRow("nested, wrapping addresses") << 0xFFFFFFF0u
                                                << Tree{{"a.htm", "<p>"},
                                                        {"img/b.gif", QByteArray(300, 'g')},
                                                        {"img/icons/c.png", "c"},
                                                        {"z.css", ""}};
    QByteArray big(3 << 20, '\0');
    for (int i = 0; i < big.size(); ++i) big[i] = char(i * 31 % 251);
    QTest::newRow("a larger file") << 0u << Tree{{"big.bin", big}, {"small", "s"}};
  }
  void packsTheScannedTree() {
    QFETCH(quint32, start);
    QFETCH(Tree, tree);
    TempTree dir;
    QList<ImageFileBytes> expected;
    for (const auto &[path, content] : tree) {
      dir.write(path, content);
      expected.append({"/" + bytes(path), content});
    }
    const PackResult result = scanAndPack(dir.path(), start);
    QCOMPARE(int(result.outcome), int(PackOutcome::Packed));
    QCOMPARE(result.image.toHex(), layoutImage(start, expected).toHex());
    QCOMPARE(result.length, quint64(result.image.size()));

    const ImageContents read = readImage(result.image, start);
    QCOMPARE(read.files.size(), tree.size());
    for (int i = 0; i < tree.size(); ++i) {
      QCOMPARE(read.files[i].name, expected[i].name);
      QCOMPARE(result.image.mid(read.files[i].dataOffset, read.files[i].size), tree[i].second);
    }
  }

  void storedNames_data() {
    QTest::addColumn<QByteArray>("picked");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("names");
    QTest::addColumn<QByteArray>("stored");
    const int gbk = int(NameEncoding::Gbk), utf8 = int(NameEncoding::Utf8);
    QTest::newRow("folder") << QByteArray("/srv/web") << QByteArray("/srv/web/js/app.js") << gbk
                            << QByteArray("/js/app.js");
    QTest::newRow("root folder: no leading /")
        << QByteArray("/") << QByteArray("/index.htm") << gbk << QByteArray("index.htm");
    QTest::newRow("folder text again inside: only the front goes")
        << QByteArray("/w") << QByteArray("/w/a/w/b.htm") << gbk << QByteArray("/a/w/b.htm");
    QTest::newRow("Chinese name as GBK") << QByteArray("/w") << QByteArray("/w/说明.txt") << gbk
                                         << QByteArray::fromHex("2fcbb5c3f72e747874");
    QTest::newRow("Chinese name as UTF-8")
        << QByteArray("/w") << QByteArray("/w/说明.txt") << utf8 << QByteArray("/说明.txt");
    QTest::newRow("raw bytes kept with utf-8")
        << QByteArray("/w") << QByteArray("/w/\xff.htm") << utf8 << QByteArray("/\xff.htm");
    QTest::newRow("backslash is a name character")
        << QByteArray("/w") << QByteArray("/w/a\\b") << gbk << QByteArray("/a\\b");
  }
  void storedNames() {
    QFETCH(QByteArray, picked);
    QFETCH(QByteArray, path);
    QFETCH(int, names);
    QFETCH(QByteArray, stored);
    QCOMPARE(storedName(picked, path, NameEncoding(names)).value_or("NONE"), stored);
  }

  void nameGbkCannotStoreIsRefused_data() {
    QTest::addColumn<QByteArray>("name");  // the file system's bytes
    QTest::newRow("emoji") << QByteArray("smile\xf0\x9f\x98\x80.htm");
    QTest::newRow("not UTF-8 on disk") << QByteArray("\xff.htm");
  }
  void nameGbkCannotStoreIsRefused() {
    QFETCH(QByteArray, name);
    TempTree dir;
    dir.write("a.htm", "a");
    const QByteArray path = bytes(dir.path()) + "/" + name;
    FILE *file = fopen(path.constData(), "w");
    QVERIFY(file);
    fclose(file);
    // QTemporaryDir cannot name a file whose name is not UTF-8, so it would leave the folder.
    const struct Unlink {
      const QByteArray &path;
      ~Unlink() { ::unlink(path.constData()); }
    } unlinkAtEnd{path};
    const PackResult result = scanAndPack(dir.path(), 0);
    QCOMPARE(int(result.outcome), int(PackOutcome::BadName));
    QCOMPARE(packStatusKey(result.outcome), QString("lang_BadName"));
    QCOMPARE(result.detail, QFile::decodeName(path));
    QVERIFY(result.image.isEmpty());
    // The same name goes in unchanged when names are stored as the file system has them.
    const PackResult raw = scanAndPack(dir.path(), 0, 0xFFFFFFFF, NameEncoding::Utf8);
    QCOMPARE(int(raw.outcome), int(PackOutcome::Packed));
    QCOMPARE(readImage(raw.image).files[1].name, "/" + name);
  }

  void refusals_data() {
    QTest::addColumn<TFileListInfo>("info");
    QTest::addColumn<quint32>("max");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("key");
    QTest::newRow("no files") << TFileListInfo{} << 0xFFFFFFFFu << int(PackOutcome::NoFiles)
                              << QString();
    QTest::newRow("65,537 files") << fakeList(65537, 8) << 0xFFFFFFFFu
                                  << int(PackOutcome::TooManyFiles) << "lang_TooManyFiles";
    QTest::newRow("65,536 bytes of names") <<
        [] {
          TFileListInfo info = fakeList(4368, 15);            // 65,520 bytes
          info.FileList.append("/w/" + QByteArray(14, 'x'));  // and 16 more
          return info;
        }() << 0xFFFFFFFFu << int(PackOutcome::NamesTooLong)
                                           << "lang_NamesTooLong";
    QTest::newRow("content past 32 bits") << fakeList(1, 3, 0x100000000ll) << 0xFFFFFFFFu
                                          << int(PackOutcome::ImageTooLong) << "lang_ImageTooLong";
    // P = 4 + 3 + FFFFFFE4 rounds to D = FFFFFFEC, and L = D + 20 passes 32 bits.
    QTest::newRow("image just past 32 bits")
        << fakeList(1, 3, 0xFFFFFFE4ll) << 0xFFFFFFFFu << int(PackOutcome::ImageTooLong)
        << "lang_ImageTooLong";
    // One stored name "/0" (3 bytes) and 7 bytes of content: P = 14, D = 16, L = 36.
    QTest::newRow("L above max") << fakeList(1, 3, 7) << 35u << int(PackOutcome::TooLarge)
                                 << "lang_SizeBe";
  }
  void refusals() {
    QFETCH(TFileListInfo, info);
    QFETCH(quint32, max);
    QFETCH(int, outcome);
    QFETCH(QString, key);
    const PackResult result = packImage("/w", info, 0x10000, max);
    QCOMPARE(int(result.outcome), outcome);
    QCOMPARE(packStatusKey(result.outcome), key);
    QVERIFY(result.image.isEmpty());
  }

  void lengthEqualToMaxIsAccepted() {
    TempTree dir;
    dir.write("index.htm", "0123456789");
    dir.write("js/app.js", "abcdefg");
    QCOMPARE(int(scanAndPack(dir.path(), 0x100, 84).outcome), int(PackOutcome::Packed));
    const PackResult refused = scanAndPack(dir.path(), 0x100, 83);
    QCOMPARE(int(refused.outcome), int(PackOutcome::TooLarge));
    QCOMPARE(refused.length, 84u);
  }

  // A file is read whole as the scan saw it, or the build stops and names it: grown, shrunk
  // (the filler would hide the loss), rewritten at the same size, or replaced by another file.
  void fileChangedSinceTheScanIsRefused_data() {
    QTest::addColumn<QString>("change");
    QTest::newRow("grew") << "grew";
    QTest::newRow("shrank") << "shrank";
    QTest::newRow("rewritten at the same size") << "rewritten";
    QTest::newRow("replaced by another file") << "replaced";
    QTest::newRow("a link made into a file") << "linked";
  }
  void fileChangedSinceTheScanIsRefused() {
    QFETCH(QString, change);
    TempTree dir;
    dir.write("a", "12345");
    const QString changed = dir.absolute("b");
    if (change == "linked")
      QVERIFY(::symlink("nowhere", qPrintable(changed)) == 0);
    else
      dir.write("b", "6789");
    TFileListInfo info;
    ScanFolder(bytes(dir.path()), info);
    QTest::qSleep(20);  // past the clock tick that stamps a change
    if (change == "grew") dir.write("b", "6789+");
    if (change == "shrank") dir.write("b", "67");
    if (change == "rewritten") dir.write("b", "6780");
    if (change == "replaced") {
      dir.write("new", "6789");
      QVERIFY(::rename(qPrintable(dir.absolute("new")), qPrintable(changed)) == 0);
    }
    if (change == "linked") {
      QVERIFY(::unlink(qPrintable(changed)) == 0);
      dir.write("b", "6789");
    }
    const PackResult result = packImage(bytes(dir.path()), info, 0, 0xFFFFFFFF);
    QCOMPARE(int(result.outcome), int(PackOutcome::FileChanged));
    QCOMPARE(packStatusKey(result.outcome), QString("lang_FileChanged"));
    QCOMPARE(result.detail, changed);
    QVERIFY(result.image.isEmpty());
  }

  // The plan lays the files out by the sizes the scan saw, as the packing does: the same length.
  // A file that changed since is caught where the packing reads it.
  void planTakesTheScansSizes() {
    TempTree dir;
    dir.write("a", "12345");
    dir.write("b", "6789");
    TFileListInfo info;
    ScanFolder(bytes(dir.path()), info);
    const PackResult packed = packImage(bytes(dir.path()), info, 0, 0xFFFFFFFF);
    QCOMPARE(int(packed.outcome), int(PackOutcome::Packed));
    QTest::qSleep(20);  // past the clock tick that stamps a change
    dir.write("b", "6789 and more");
    const ImagePlan plan = planImage(bytes(dir.path()), info, 0);
    QCOMPARE(int(plan.outcome), int(PackOutcome::Packed));
    QCOMPARE(plan.files[1].size, 4u);
    QCOMPARE(plan.length, packed.length);
    const PackResult again = packImage(bytes(dir.path()), info, 0, 0xFFFFFFFF);
    QCOMPARE(int(again.outcome), int(PackOutcome::FileChanged));
    QCOMPARE(again.detail, dir.absolute("b"));
  }

  // A FIFO put in a file's place after the scan is named for what it is; the read never waits.
  void fifoInAFilesPlaceIsNamed() {
    TempTree dir;
    const QString b = dir.write("b", "6789");
    TFileListInfo info;
    ScanFolder(bytes(dir.path()), info);
    const QString fifo = dir.absolute("fifo");
    QVERIFY(::mkfifo(qPrintable(fifo), 0600) == 0);
    QVERIFY(::rename(qPrintable(fifo), qPrintable(b)) == 0);
    try {
      packImage(bytes(dir.path()), info, 0, 0xFFFFFFFF);
      QFAIL("packed");
    } catch (const WebupError &error) {
      QCOMPARE(error.message(), QString("Cannot open file \"%1\". Not a regular file").arg(b));
    }
  }

  void filesThatCannotBeOpened_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("FIFO, never waited on") << "fifo"
                                           << "Not a regular file";
    QTest::newRow("dangling link") << "dangling"
                                   << "No such file or directory";
    QTest::newRow("device") << "device"
                            << "Not a regular file";
  }
  void filesThatCannotBeOpened() {
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    TempTree dir;
    dir.write("a.htm", "a");
    const QString bad = dir.absolute("b");
    if (kind == "fifo") QVERIFY(::mkfifo(qPrintable(bad), 0600) == 0);
    if (kind == "dangling") QVERIFY(::symlink("nowhere", qPrintable(bad)) == 0);
    if (kind == "device") QVERIFY(::symlink("/dev/zero", qPrintable(bad)) == 0);
    const QString expected = QString("Cannot open file \"%1\". %2").arg(bad, reason);
    QCOMPARE(openFailure(dir.path()), expected);
    // The plan of a dry run refuses it in the same words.
    TFileListInfo info;
    ScanFolder(bytes(dir.path()), info);
    QString planned = "planned";
    try {
      planImage(bytes(dir.path()), info, 0);
    } catch (const WebupError &error) {
      planned = error.message();
    }
    QCOMPARE(planned, expected);
  }

  void readErrorIsReported() {
    // Reading /proc/self/mem at offset 0 fails with EIO on Linux: a regular file that cannot be
    // read.
    if (!QFile::exists("/proc/self/mem")) QSKIP("no /proc");
    TFileListInfo info{{"/proc/self/mem"}, 0};
    try {
      packImage("/proc/self", info, 0, 0xFFFFFFFF);
      QFAIL("packed");
    } catch (const WebupError &error) {
      QCOMPARE(error.message(), QString("Stream read error"));
    }
  }
};

QTEST_GUILESS_MAIN(BuildTest)
#include "build_test.moc"
