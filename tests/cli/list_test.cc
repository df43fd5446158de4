/*
 * Runs the list command in process over images built by layoutImage and checks its stdout rows or
 * JSON, its stderr summary and notes, and its exit code. Each row gives a file's data address in
 * eight hex digits, its size right-aligned and its name. Names are decoded as the --names encoding
 * says, with control characters and bytes that do not decode shown as escapes. The failure rows
 * check that an image that does not read or does not match --start exits 1, and that a --start
 * that does not parse exits 2, with nothing on stdout either way.
 */
#include <QTest>

#include "support/layout_image.h"
#include "support/run_command.h"
#include "support/temp_tree.h"

namespace {
// Two files that, laid out at 0x100, fill 84 bytes, as the summary and JSON length show.
const QList<ImageFileBytes> kExample = {{"/index.htm", "0123456789"}, {"/js/app.js", "abcdefg"}};
}

class ListTest : public QObject {
  Q_OBJECT
 private slots:
  void output_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("out");
    // A row shows the data address: /index.htm's name is at 260 (0x104) and its data at 271
    // (0x10F), the name's 10 bytes plus one more after it.
    QTest::newRow("rows") << QStringList()
                          << "0000010F         10  /index.htm\n"
                             "00000124          7  /js/app.js\n";
    // A start given with a $ or 0x prefix that matches the layout leaves the rows as they are
    // without one.
    QTest::newRow("rows, start given") << QStringList{"--start", "$100"}
                                       << "0000010F         10  /index.htm\n"
                                          "00000124          7  /js/app.js\n";
    QTest::newRow("rows, start given after 0x") << QStringList{"--start", "0x100"}
                                                << "0000010F         10  /index.htm\n"
                                                   "00000124          7  /js/app.js\n";
    // JSON gives addresses in decimal: start 256 is 0x100, and nameAddr 260 is the start + 4.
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
    // What was listed goes to stderr, after the rows; JSON says it itself.
    QCOMPARE(r.err, options.contains("--json") ? QString()
                                               : "webup list: " + image +
                                                     " holds 2 files in 84 bytes, laid out for "
                                                     "00000100\n");
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out, out);
  }

  void namesAreDecoded_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("names");
    QTest::addColumn<QString>("shown");
    // The stored name is given as hex bytes because it is GBK and this source is UTF-8; read as
    // GBK it shows as /说明.
    QTest::newRow("GBK by default")
        << QByteArray::fromHex("2fcbb5c3f7") << "gbk" << QString::fromUtf8("\"/说明\"");
    QTest::newRow("UTF-8 when asked")
        << QByteArray("/说明") << "utf-8" << QString::fromUtf8("\"/说明\"");
    QTest::newRow("quotes and controls escaped") << QByteArray("/a\"b\\c\x01") << "gbk"
                                                 << "\"/a\\\"b\\\\c\\u0001\"";
    // The name keeps the part that decodes, and nameHex carries every stored byte in hex, so
    // nothing is lost.
    QTest::newRow("bytes that do not decode, kept in hex") << QByteArray("/a\x81") << "gbk"
                                                           << "\"/a\", \"nameHex\": \"2f6181\"";
  }
  // A name reaches the terminal with its control characters, and the bytes that do not decode,
  // escaped: an escape sequence in an image never acts.
  void rowsShowControlsEscaped_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("names");
    QTest::addColumn<QString>("row");
    // C0 controls are written as \x with two uppercase hex digits, except CR, LF and tab, which
    // are written as \r, \n and \t.
    QTest::newRow("escape sequence, BEL, CR, LF, tab")
        << QByteArray("/a\x1b[2J\x07\r\n\t.htm") << "gbk"
        << "/a\\x1B[2J\\x07\\r\\n\\t.htm";
    QTest::newRow("a lead byte GBK drops") << QByteArray("/a\x81") << "gbk"
                                           << "/a\\x81";
    QTest::newRow("a byte UTF-8 does not decode") << QByteArray("/a\xff.htm") << "utf-8"
                                                  << "/a\\xFF.htm";
    QTest::newRow("a C1 control in UTF-8") << QByteArray("/a\xc2\x9b.htm") << "utf-8"
                                           << "/a\\u009B.htm";
    QTest::newRow("GBK kept") << QByteArray::fromHex("2fcbb5c3f7") << "gbk"
                              << QString::fromUtf8("/说明");
  }
  void rowsShowControlsEscaped() {
    QFETCH(QByteArray, stored);
    QFETCH(QString, names);
    QFETCH(QString, row);
    TempTree tree;
    const QString image = tree.write("1.bin", layoutImage(0, {{stored, "x"}}));
    const CommandResult r = runCommandInProcess({"list", image, "--names", names});
    QCOMPARE(r.code, 0);
    // At start 0 the name begins at 4 and the data follows the name plus one byte: for /a\x81 that
    // is 4 + 3 + 1 = 8, shown as 00000008.
    const QString address = QString::number(4 + stored.size() + 1, 16).toUpper();
    // The size is right-aligned to eleven columns, so a 1-byte file shows ten spaces before the 1,
    // then two spaces before the name.
    QCOMPARE(r.out, address.rightJustified(8, '0') + "          1  " + row + '\n');
  }

  void namesAreDecoded() {
    QFETCH(QByteArray, stored);
    QFETCH(QString, names);
    QFETCH(QString, shown);
    TempTree tree;
    const QString image = tree.write("1.bin", layoutImage(0, {{stored, "x"}}));
    const CommandResult r = runCommandInProcess({"list", image, "--json", "--names", names});
    QCOMPARE(r.code, 0);
    // Only the name key is checked; the trailing comma means more keys follow it, such as nameHex
    // in the row whose bytes do not decode.
    QVERIFY2(r.out.contains("\"name\": " + shown + ","), qPrintable(r.out));
  }

  void failures_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("err");
    const QByteArray good = layoutImage(0x100, kExample);
    // err is matched as a prefix, so a message may go on past the text given here.
    QTest::newRow("not an image") << QByteArray("<html></html>\n") << QStringList() << 1
                                  << "webup list: Not a valid web image: 14 bytes is too short";
    // Cut to 80 of its 84 bytes, only the start of the message is checked.
    QTest::newRow("cut short") << good.left(80) << QStringList() << 1
                               << "webup list: Not a valid web image: ";
    // As `head -c` leaves it: the directory, at the end, is gone.
    QTest::newRow("cut before the directory")
        << good.left(40) << QStringList() << 1
        << "webup list: Not a valid web image: at offset 24, the first file's name must begin at "
           "00000130 (the start + 4), but its entry names 736A2F39; it may be cut short: it "
           "begins as a web image does, and no directory ends it\n";
    // With --start given, the message can say how much is missing: 44 bytes, the 84-byte image
    // less the 40 kept.
    QTest::newRow("cut before the directory, start given")
        << good.left(40) << QStringList{"--start", "100"} << 1
        << "webup list: Not a valid web image: at offset 24, the first file's name must begin at "
           "00000130 (the start + 4), but its entry names 736A2F39; it looks truncated (44 bytes "
           "missing?)\n";
    // A --start that differs from the layout is exit 1, a failure of the image, not of the usage.
    QTest::newRow("wrong start") << good << QStringList{"--start", "200"} << 1
                                 << "webup list: the image was laid out for 00000100, not 00000200";
    // A --start that does not parse is a usage error: exit 2, with a pointer to the command's
    // help.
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

  // Packed with --names utf-8, read as GBK: the rows are mojibake, and the note says why.
  void utf8NamesReadAsGbkAreNoted_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("err");
    // The note shows the names as GBK reads them and as UTF-8 reads them, and names the option
    // that reads them right.
    QTest::newRow("UTF-8 Chinese")
        << QByteArray("/中文.htm")
        << QString::fromUtf8(
               "webup list: note: the names look like UTF-8, not GBK (/涓\uE15F枃.htm "
               "reads as /中文.htm in UTF-8): give --names utf-8 to read them so\n");
    // A GBK name and a plain ASCII name give no note, so stderr stays empty in --json mode.
    QTest::newRow("GBK Chinese") << QByteArray::fromHex("2fcbb5c3f7") << QString();
    QTest::newRow("ASCII") << QByteArray("/index.htm") << QString();
  }
  void utf8NamesReadAsGbkAreNoted() {
    QFETCH(QByteArray, stored);
    QFETCH(QString, err);
    TempTree tree;
    const QString image = tree.write("1.bin", layoutImage(0, {{stored, "x"}}));
    // --json keeps the summary off stderr, so stderr holds the note and nothing else.
    const CommandResult r = runCommandInProcess({"list", image, "--json"});
    QCOMPARE(r.code, 0);
    QCOMPARE(r.err, err);
  }

  void missingFile() {
    TempTree tree;
    const CommandResult r = runCommandInProcess({"list", tree.absolute("none.bin")});
    QCOMPARE(r.code, 1);
    // A missing image is exit 1, its path followed by the system's error text.
    QCOMPARE(r.err,
             QString("webup list: %1: No such file or directory\n").arg(tree.absolute("none.bin")));
  }
};

QTEST_GUILESS_MAIN(ListTest)
#include "list_test.moc"
