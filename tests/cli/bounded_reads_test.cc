// Reads that have a bound: a device or a pipe without end is refused there, with the reason,
// never read until memory runs out.
#include <QBuffer>
#include <QTest>

#include "cli/options/image_options.h"
#include "core/errors.h"
#include "support/run_command.h"
#include "support/temp_tree.h"

class BoundedReadsTest : public QObject {
  Q_OBJECT
 private slots:
  void endlessSourcesStopAtTheBound_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("error");
    QTest::newRow("/dev/zero") << "/dev/zero"
                               << "/dev/zero: is longer than 1,048,576 bytes, and it is a test";
    QTest::newRow("/dev/urandom")
        << "/dev/urandom"
        << "/dev/urandom: is longer than 1,048,576 bytes, and it is a test";
  }
  void endlessSourcesStopAtTheBound() {
    QFETCH(QString, path);
    QFETCH(QString, error);
    try {
      readWholeFile(path.toUtf8(), WholeFile::AnyButFolder, ReadBound{1 << 20, "and it is a test"});
      QFAIL("read to its end");
    } catch (const WebupError &refused) {
      QCOMPARE(refused.message(), error);
    }
  }

  // A regular file is refused by its size, before a byte is read; at the bound it is read.
  void filesAtAndPastTheBound() {
    TempTree tree;
    const QByteArray path = QFile::encodeName(tree.write("big.bin", QByteArray(1000, 'x')));
    QCOMPARE(readWholeFile(path, WholeFile::AnyButFolder, ReadBound{1000, "x"}).size(), 1000);
    QVERIFY_THROWS_EXCEPTION(WebupError,
                             readWholeFile(path, WholeFile::AnyButFolder, ReadBound{999, "x"}));
  }

  void standardInputHasTheBoundToo() {
    QByteArray endless(300000, 'y');
    QBuffer in(&endless);
    QVERIFY(in.open(QIODevice::ReadOnly));
    try {
      readToEnd(in, ReadBound{200000, "and it is a test"});
      QFAIL("read to its end");
    } catch (const WebupError &refused) {
      QCOMPARE(refused.message(), "is longer than 200,000 bytes, and it is a test");
    }
  }

  // Through the command: an image to send is never longer than a transfer can send.
  void upgradeReadsNoMoreThanATransferSends() {
    const CommandResult r =
        runCommandAside({"upgrade", "/dev/zero", "--force", "--host", "127.0.0.1:9"});
    QCOMPARE(r.code, 1);
    QCOMPARE(r.err, QString("webup upgrade: /dev/zero: is longer than 33,553,919 bytes, the most "
                            "a transfer can send\n"));
  }
};

QTEST_GUILESS_MAIN(BoundedReadsTest)
#include "bounded_reads_test.moc"
