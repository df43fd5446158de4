// webup diff: what changed between two web images, and exit codes a script can trust.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include "support/layout_image.h"
#include "support/run_command.h"
#include "support/temp_tree.h"

namespace {
// The images a test folder holds, each by its file name:
//   old.bin  /index.htm (10 bytes), /js/app.js (7), /old.gif (5,030) at 100: 5,144 bytes
//   new.bin  /index.htm one byte longer, /js/app.js, /new.htm (1) at 100: 116 bytes
//   moved.bin  old.bin's files in another order, at 20000
//   one.bin  /a.htm (1 byte) at 0: 36 bytes
//   twice.bin  one.bin with a second /a.htm of other bytes, which no device serves
const QByteArray kGif(5030, 'g');
// old.bin and moved.bin hold the same files in another order. at20000.bin holds old.bin's files
// laid out for 0x20000. Any other name gives an empty array.
QByteArray imageNamed(const QString &name) {
  if (name == "old.bin")
    return layoutImage(
        0x100, {{"/index.htm", "0123456789"}, {"/js/app.js", "abcdefg"}, {"/old.gif", kGif}});
  if (name == "new.bin")
    return layoutImage(
        0x100, {{"/index.htm", "0123456789!"}, {"/js/app.js", "abcdefg"}, {"/new.htm", "x"}});
  if (name == "moved.bin")
    return layoutImage(
        0x100, {{"/old.gif", kGif}, {"/index.htm", "0123456789"}, {"/js/app.js", "abcdefg"}});
  if (name == "at20000.bin")
    return layoutImage(
        0x20000, {{"/index.htm", "0123456789"}, {"/js/app.js", "abcdefg"}, {"/old.gif", kGif}});
  if (name == "one.bin") return layoutImage(0, {{"/a.htm", "x"}});
  if (name == "twice.bin") return layoutImage(0, {{"/a.htm", "x"}, {"/a.htm", "other"}});
  return {};
}

// Runs diff in a folder holding every image above; "@" in an argument is that folder.
CommandResult diffIn(TempTree &tree, QStringList args, const QByteArray &in = {}) {
  // All six images are written on every call, so any row can name any of them.
  for (const QString name :
       {"old.bin", "new.bin", "moved.bin", "at20000.bin", "one.bin", "twice.bin"})
    tree.write(name, imageNamed(name));
  // The "^@" pattern replaces only an "@" at the start of an argument, e.g. "@/old.bin" becomes
  // the folder path followed by "/old.bin".
  args.replaceInStrings(QRegularExpression("^@"), tree.path());
  // `in` becomes standard input, which an argument of "-" reads.
  return runCommandInProcess(QStringList{"diff"} + args, in);
}
}  // namespace

class DiffTest : public QObject {
  Q_OBJECT
 private slots:
  // Code 0 means the same served files and 1 means a difference. Files in another order count as
  // the same, but another start counts as a difference. 0x100 is the start of 256 that the JSON
  // reports.
  void text_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("out");  // "@" is the test's folder
    QTest::newRow("same images")
        << QStringList{"@/old.bin", "@/old.bin"} << 0
        << "@/old.bin and @/old.bin hold the same 3 files; image: 5,144 bytes\n";
    QTest::newRow("same bytes at other places")
        << QStringList{"@/old.bin", "@/moved.bin"} << 0
        << "@/old.bin and @/moved.bin hold the same 3 files; image: 5,144 bytes\n";
    QTest::newRow("the same files laid out for another start")
        << QStringList{"@/old.bin", "@/at20000.bin"} << 1
        << "start    00000100 -> 00020000: every address in the image differs; a device built "
           "for one cannot use the other\nimage: 5,144 bytes\n";
    // --max is hexadecimal: 24 is 36 bytes, exactly the image's length, so the room is 0.
    QTest::newRow("one file, no room left")
        << QStringList{"@/one.bin", "@/one.bin", "--max", "24"} << 0
        << "@/one.bin and @/one.bin hold the same 1 file; image: 36 bytes; room under --max 24 "
           "(36 bytes): 0 bytes\n";
    // twice.bin's second /a.htm is not counted as a file, yet it makes the image 32 bytes longer:
    // 36 -> 68.
    QTest::newRow("a second entry of a name is never served")
        << QStringList{"@/one.bin", "@/twice.bin"} << 0
        << "@/one.bin and @/twice.bin hold the same 1 file; image: 36 -> 68 bytes\n";
    QTest::newRow("added, removed, changed")
        << QStringList{"@/old.bin", "@/new.bin"} << 1
        << "added    /new.htm (1 byte)\n"
           "removed  /old.gif (5,030 bytes)\n"
           "changed  /index.htm: 10 -> 11 bytes, first difference at offset 10\n"
           "image: 5,144 -> 116 bytes\n";
    // 0x1000 is 4,096 bytes. Before: 4,096 - 116 = 3,980 left. After: 5,144 - 4,096 = 1,048 over.
    QTest::newRow("the other way, with the room under --max")
        << QStringList{"@/new.bin", "@/old.bin", "--max", "1000"} << 1
        << "added    /old.gif (5,030 bytes)\n"
           "removed  /new.htm (1 byte)\n"
           "changed  /index.htm: 11 -> 10 bytes, first difference at offset 10\n"
           "image: 116 -> 5,144 bytes; room under --max 1000 (4,096 bytes): 3,980 -> over by "
           "1,048 bytes\n";
    // A --start matching both images' own start gives the same report as giving none.
    QTest::newRow("--start for both")
        << QStringList{"@/old.bin", "@/new.bin", "--start", "0x100"} << 1
        << "added    /new.htm (1 byte)\n"
           "removed  /old.gif (5,030 bytes)\n"
           "changed  /index.htm: 10 -> 11 bytes, first difference at offset 10\n"
           "image: 5,144 -> 116 bytes\n";
  }
  void text() {
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, out);
    TempTree tree;
    const CommandResult r = diffIn(tree, args);
    QCOMPARE(r.err, QString());
    // The expected text has every "@" replaced, not just a leading one.
    QCOMPARE(r.out, out.replace("@", tree.path()));
    QCOMPARE(r.code, code);
  }

  // Without --max, "room" is null in both halves. The text is compared exactly and then parsed to
  // prove it is valid JSON.
  void json() {
    TempTree tree;
    const CommandResult r = diffIn(tree, {"@/old.bin", "@/new.bin", "--json"});
    QCOMPARE(r.code, 1);
    QCOMPARE(r.err, QString());
    // The keys come in the order documented, on one line.
    QCOMPARE(r.out, QString("{\"same\": false, \"before\": {\"start\": 256, \"length\": 5144, "
                            "\"room\": null}, \"after\": {\"start\": 256, \"length\": 116, "
                            "\"room\": null}, "
                            "\"added\": [{\"name\": \"/new.htm\", \"size\": 1}], "
                            "\"removed\": [{\"name\": \"/old.gif\", \"size\": 5030}], "
                            "\"changed\": [{\"name\": \"/index.htm\", \"sizeBefore\": 10, "
                            "\"sizeAfter\": 11, \"firstDifference\": 10}]}\n"));
    QJsonParseError error;
    const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8(), &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(o["same"], QJsonValue(false));
    QVERIFY(o["before"]["room"].isNull());
    QCOMPARE(o["added"][0]["name"].toString(), QString("/new.htm"));
    QCOMPARE(o["changed"][0]["firstDifference"].toInt(), 10);
  }

  // --max 1000 is 4,096 bytes. Room is 3,980 before and -1,048 after. With these names, --names
  // utf-8 changes nothing. Equal images give code 0 and empty lists, while an image laid out for
  // another start gives "same": false.
  void jsonRoomAndSame() {
    TempTree tree;
    const CommandResult r =
        diffIn(tree, {"@/new.bin", "@/moved.bin", "--json", "--max", "1000", "--names", "utf-8"});
    QCOMPARE(r.code, 1);
    const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
    QCOMPARE(o["before"]["room"].toInt(), 4096 - 116);
    QCOMPARE(o["after"]["room"].toInt(), 4096 - 5144);  // negative: over --max
    QCOMPARE(o["after"]["length"].toInt(), 5144);

    const CommandResult same = diffIn(tree, {"@/old.bin", "@/moved.bin", "--json"});
    QCOMPARE(same.code, 0);
    QCOMPARE(same.out,
             QString("{\"same\": true, \"before\": {\"start\": 256, \"length\": 5144, "
                     "\"room\": null}, \"after\": {\"start\": 256, \"length\": 5144, "
                     "\"room\": null}, \"added\": [], \"removed\": [], \"changed\": []}\n"));
    const QJsonObject moved =
        QJsonDocument::fromJson(diffIn(tree, {"@/old.bin", "@/at20000.bin", "--json"}).out.toUtf8())
            .object();
    QCOMPARE(moved["same"], QJsonValue(false));
    QCOMPARE(moved["after"]["start"].toInt(), 0x20000);
  }

  void namesAreDecoded() {
    TempTree tree;
    // gbk.bin's one name is given as raw bytes. By default they are decoded and printed as the
    // same text that utf8.bin stores. Under --names utf-8, utf8.bin's name prints the same way.
    tree.write("gbk.bin", layoutImage(0, {{QByteArray::fromHex("2fcbb5c3f7"), "x"}}));
    tree.write("utf8.bin", layoutImage(0, {{QByteArray("/说明"), "x"}}));
    const CommandResult r = diffIn(tree, {"@/gbk.bin", "@/one.bin"});
    QCOMPARE(r.code, 1);
    QVERIFY2(
        r.out.startsWith(QString::fromUtf8("added    /a.htm (1 byte)\nremoved  /说明 (1 byte)\n")),
        qPrintable(r.out));
    const CommandResult utf8 = diffIn(tree, {"@/utf8.bin", "@/one.bin", "--names", "utf-8"});
    QVERIFY2(utf8.out.contains(QString::fromUtf8("removed  /说明 (1 byte)\n")),
             qPrintable(utf8.out));
  }

  // A name is text to the JSON, whatever it holds: quotes, backslashes, "%1".
  void jsonNamesAreStrings() {
    // "/a.htm" holds "y" here and "x" in one.bin, so it shows as changed. The odd name parses back
    // unaltered: quotes and backslashes survive, and "%1" and "%2" are not filled in.
    TempTree tree;
    tree.write("odd.bin", layoutImage(0, {{"/a.htm", "y"}, {"/100%2 \"q\"\\%1.htm", "z"}}));
    const CommandResult r = diffIn(tree, {"@/one.bin", "@/odd.bin", "--json"});
    QCOMPARE(r.code, 1);
    QJsonParseError error;
    const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8(), &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(o["added"][0]["name"].toString(), QString("/100%2 \"q\"\\%1.htm"));
    QCOMPARE(o["added"][0]["size"].toInt(), 1);
    QCOMPARE(o["changed"][0]["name"].toString(), QString("/a.htm"));
  }

  // Trouble is 2, never 1: a script that takes 1 for "different" is never fooled by a broken
  // file. Nothing goes to standard output.
  void trouble_data() {
    // The damaged row checks only the start of the message, since the reason after it is not
    // fixed. page.htm and the standard input row both hold 14 bytes. "--start 100" asks for 0x100
    // while at20000.bin is laid out for 0x20000, so a start mismatch that plain text reports with
    // code 1 becomes trouble.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("in");
    QTest::addColumn<QString>("err");  // the start of the one line on stderr
    QTest::newRow("a damaged image") << QStringList{"@/old.bin", "@/cut.bin"} << QByteArray()
                                     << "webup diff: @/cut.bin: Not a valid web image: ";
    QTest::newRow("not an image")
        << QStringList{"@/page.htm", "@/old.bin"} << QByteArray()
        << "webup diff: @/page.htm: Not a valid web image: 14 bytes is too short";
    QTest::newRow("damaged on standard input")
        << QStringList{"@/old.bin", "-"} << QByteArray("<html></html>\n")
        << "webup diff: standard input: Not a valid web image: 14 bytes is too short";
    QTest::newRow("a missing file") << QStringList{"@/old.bin", "@/none.bin"} << QByteArray()
                                    << "webup diff: @/none.bin: No such file or directory";
    QTest::newRow("laid out for another start")
        << QStringList{"@/old.bin", "@/at20000.bin", "--start", "100"} << QByteArray()
        << "webup diff: @/at20000.bin: the image was laid out for 00020000, not 00000100";
  }
  // cut.bin is new.bin's first 80 bytes. Each row must give exactly one line on stderr, nothing on
  // stdout and code 2.
  void trouble() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, in);
    QFETCH(QString, err);
    TempTree tree;
    tree.write("cut.bin", imageNamed("new.bin").left(80));
    tree.write("page.htm", "<html></html>\n");
    const CommandResult r = diffIn(tree, args, in);
    QVERIFY2(r.err.startsWith(err.replace("@", tree.path())), qPrintable(r.err));
    QCOMPARE(r.err.count('\n'), 1);
    QCOMPARE(r.out, QString());
    QCOMPARE(r.code, 2);
  }

  // Each row gives the first line of stderr. badUsage adds the line pointing to --help.
  void badUsage_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("first");
    QTest::newRow("one image") << QStringList{"@/old.bin"} << "webup diff: give two image files";
    QTest::newRow("three images") << QStringList{"@/old.bin", "@/new.bin", "@/one.bin"}
                                  << "webup diff: give two image files";
    QTest::newRow("both from standard input")
        << QStringList{"-", "-"}
        << "webup diff: only one of the images can be read from standard input";
    QTest::newRow("bad --max") << QStringList{"@/old.bin", "@/new.bin", "--max", "0x1g"}
                               << "webup diff: --max: '0x1g' is not a hexadecimal number";
    QTest::newRow("bad --start") << QStringList{"@/old.bin", "@/new.bin", "--start", "x1"}
                                 << "webup diff: --start: 'x1' is not a hexadecimal number";
    QTest::newRow("bad --names") << QStringList{"@/old.bin", "@/new.bin", "--names", "latin1"}
                                 << "webup diff: --names takes gbk or utf-8, not 'latin1'";
    QTest::newRow("unknown option")
        << QStringList{"@/old.bin", "@/new.bin", "--jsno"}
        << "webup diff: unknown option '--jsno'; did you mean '--json'?";
  }
  void badUsage() {
    QFETCH(QStringList, args);
    QFETCH(QString, first);
    TempTree tree;
    const CommandResult r = diffIn(tree, args);
    // stderr is compared whole: the reason, then the line pointing to --help.
    QCOMPARE(r.err, first.replace("@", tree.path()) + "\nTry 'webup diff --help'.\n");
    QCOMPARE(r.out, QString());
    QCOMPARE(r.code, 2);
  }

  // The description is the text before "\nOptions:\n". Every JSON key has to appear in that part
  // of the help, not only among the options.
  void help() {
    const CommandResult r = runCommandInProcess({"diff", "--help"});
    QCOMPARE(r.code, 0);
    QVERIFY(r.out.startsWith("Usage: webup diff BEFORE|- AFTER|- "));
    QVERIFY(r.out.contains("Exits 0 when"));
    const QString description = r.out.section("\nOptions:\n", 0, 0);
    QVERIFY2(r.out.contains("\n\nExamples:\n  webup diff "), qPrintable(r.out));
    for (const char *key : {"\"same\"", "\"before\"", "\"after\"", "\"length\"", "\"room\"",
                            "\"added\"", "\"removed\"", "\"changed\"", "\"name\"", "\"size\"",
                            "\"sizeBefore\"", "\"sizeAfter\"", "\"firstDifference\""})
      QVERIFY2(description.contains(key), key);
  }
};

QTEST_GUILESS_MAIN(DiffTest)
#include "diff_test.moc"
