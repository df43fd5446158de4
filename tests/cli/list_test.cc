#include <QTest>

#include "core/image_layout.h"
#include "support/run_command.h"
#include "support/temp_tree.h"

namespace {
const QList<ImageFileBytes> kExample = {{"/index.htm", "0123456789"}, {"/js/app.js", "abcdefg"}};
}

class ListTest : public QObject {
  Q_OBJECT
 private slots:
  void output_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("out");
    QTest::newRow("rows") << QStringList()
                          << "0000010F         10  /index.htm\n"
                             "00000124          7  /js/app.js\n";
    QTest::newRow("rows, start given") << QStringList{"--start", "$100"}
                                       << "0000010F         10  /index.htm\n"
                                          "00000124          7  /js/app.js\n";
    QTest::newRow("rows, start given after 0x") << QStringList{"--start", "0x100"}
                                                << "0000010F         10  /index.htm\n"
                                                   "00000124          7  /js/app.js\n";
    QTest::newRow("json") << QStringList{"--json"}
                          << "{\"start\": 256, \"length\": 84, \"files\": ["
                             "{\"name\": \"/index.htm\", \"nameAddr\": 260, \"dataAddr\": 271, "
                             "\"size\": 10}, "
                             "{\"name\": \"/js/app.js\", \"nameAddr\": 281, \"dataAddr\": 292, "
                             "\"size\": 7}]}\n";
  }
  void output() {
    QFETCH(QStringList, options);
    QFETCH(QString, out);
    TempTree tree;
    const QString image = tree.write("1.bin", layoutImage(0x100, kExample));
    const CommandResult r = runCommandInProcess(QStringList{"list", image} + options);
    QCOMPARE(r.err, QString());
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out, out);
  }

  void namesAreDecoded_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("names");
    QTest::addColumn<QString>("shown");
    QTest::newRow("GBK by default")
        << QByteArray::fromHex("2fcbb5c3f7") << "gbk" << QString::fromUtf8("\"/说明\"");
    QTest::newRow("UTF-8 when asked")
        << QByteArray("/说明") << "utf-8" << QString::fromUtf8("\"/说明\"");
    QTest::newRow("quotes and controls escaped") << QByteArray("/a\"b\\c\x01") << "gbk"
                                                 << "\"/a\\\"b\\\\c\\u0001\"";
  }
  void namesAreDecoded() {
    QFETCH(QByteArray, stored);
    QFETCH(QString, names);
    QFETCH(QString, shown);
    TempTree tree;
    const QString image = tree.write("1.bin", layoutImage(0, {{stored, "x"}}));
    const CommandResult r = runCommandInProcess({"list", image, "--json", "--names", names});
    QCOMPARE(r.code, 0);
    QVERIFY2(r.out.contains("\"name\": " + shown + ","), qPrintable(r.out));
  }

  void failures_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("err");
    const QByteArray good = layoutImage(0x100, kExample);
    QTest::newRow("not an image") << QByteArray("<html></html>\n") << QStringList() << 1
                                  << "webup list: Not a valid web image: 14 bytes is too short";
    QTest::newRow("cut short") << good.left(80) << QStringList() << 1
                               << "webup list: Not a valid web image: ";
    QTest::newRow("wrong start") << good << QStringList{"--start", "200"} << 1
                                 << "webup list: the image was laid out for 00000100, not 00000200";
    QTest::newRow("bad start") << good << QStringList{"--start", "0x1g"} << 2
                               << "webup list: --start: '0x1g' is not a hexadecimal number\n"
                                  "Try 'webup list --help'.\n";
    QTest::newRow("wrong start after 0x")
        << good << QStringList{"--start", "0x200"} << 1
        << "webup list: the image was laid out for 00000100, not 00000200";
  }
  void failures() {
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, options);
    QFETCH(int, code);
    QFETCH(QString, err);
    TempTree tree;
    const QString image = tree.write("1.bin", bytes);
    const CommandResult r = runCommandInProcess(QStringList{"list", image} + options);
    QCOMPARE(r.code, code);
    QVERIFY2(r.err.startsWith(err), qPrintable(r.err));
    QCOMPARE(r.out, QString());
  }

  void readsStandardInput() {
    const CommandResult r = runCommandInProcess({"list", "-"}, layoutImage(0x100, kExample));
    QCOMPARE(r.err, QString());
    QCOMPARE(r.out, QString("0000010F         10  /index.htm\n"
                            "00000124          7  /js/app.js\n"));
  }

  void missingFile() {
    TempTree tree;
    const CommandResult r = runCommandInProcess({"list", tree.absolute("none.bin")});
    QCOMPARE(r.code, 1);
    QCOMPARE(r.err,
             QString("webup list: %1: No such file or directory\n").arg(tree.absolute("none.bin")));
  }
};

QTEST_GUILESS_MAIN(ListTest)
#include "list_test.moc"
