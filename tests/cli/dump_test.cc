// list, verify and extract of a dump read back from a device: the image at its front, then the
// rest of the flash.
#include <QFile>
#include <QTest>

#include "core/image_layout.h"
#include "support/layout_image.h"
#include "support/run_command.h"
#include "support/temp_tree.h"

namespace {
const QList<ImageFileBytes> kExample = {{"/index.htm", "0123456789"}, {"/js/app.js", "abcdefg"}};
// Exactly what list prints on standard output for the example image, whatever follows it; the
// summary and the notes go to standard error.
const QString kRows =
    "0000010F         10  /index.htm\n"
    "00000124          7  /js/app.js\n";
// 84 bytes at 0x100, its header word 0x140.
QByteArray example() { return layoutImage(0x100, kExample); }
// Unwritten flash reads 0xFF, and a run of these bytes is what the notes call erased.
QByteArray erased(int n) { return QByteArray(n, char(0xFF)); }
// The image followed by 1,000 erased bytes. This is where the notes get "1,000 bytes, all erased"
// and the refusals get "1,000 bytes appended".
QByteArray dump() { return example() + erased(1000); }

// Replaces every @ in the arguments with the temporary folder; args is taken by value, so the data
// row keeps its @.
QStringList placed(QStringList args, const QString &root) {
  for (QString &arg : args) arg.replace("@", root);
  return args;
}
QByteArray contentOf(const QString &path) {
  QFile file(path);
  // An unreadable or absent file yields MISSING, so a file that was never written fails the
  // comparison with a visible value.
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("MISSING");
}
}  // namespace

// Data-driven tests of the --dump option of list, verify and extract. Each row runs the command in
// process on a temporary tree and compares standard error, standard output and exit code in full.
class DumpTest : public QObject {
  Q_OBJECT
 private slots:
  // @ is the test's folder: it holds dump.bin, and site/ with the files of the image.
  void readsTheImageAtTheFront_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    // list puts both its note and its one-line summary on standard error; the summary counts only
    // the image's 84 bytes, not the erased tail.
    const QString listNote =
        "webup list: note: after the image: 1,000 bytes, all erased (0xFF)\n"
        "webup list: @/dump.bin holds 2 files in 84 bytes, laid out for "
        "00000100\n";
    const QString verifyNote =
        "webup verify: note: after the image: 1,000 bytes, all erased (0xFF)\n";
    const QString extractNote =
        "webup extract: note: after the image: 1,000 bytes, all erased (0xFF)\n";
    // Rows without --start find the start themselves. The "start given" rows spell the same hex
    // start as 100, 0x100 and $100, and all three must give the same result.
    QTest::newRow("list") << QStringList{"list", "@/dump.bin", "--dump"} << kRows << listNote;
    QTest::newRow("list, start given")
        << QStringList{"list", "@/dump.bin", "--dump", "--start", "100"} << kRows << listNote;
    // With --json nothing goes to standard error and the numbers are decimal: start 256 is 0x100,
    // dataAddr 271 and 292 are kRows' 0x10F and 0x124, and trailing counts the 1,000 erased bytes.
    QTest::newRow("list --json")
        << QStringList{"list", "@/dump.bin", "--dump", "--json"}
        << "{\"start\": 256, \"length\": 84, \"trailing\": 1000, \"notErased\": 0, \"files\": ["
           "{\"name\": \"/index.htm\", \"nameAddr\": 260, \"dataAddr\": 271, \"size\": 10}, "
           "{\"name\": \"/js/app.js\", \"nameAddr\": 281, \"dataAddr\": 292, \"size\": 7}]}\n"
        << "";
    QTest::newRow("verify") << QStringList{"verify", "@/dump.bin", "@/site", "--dump"}
                            << "@/dump.bin matches @/site: 2 files\n"
                            << verifyNote;
    QTest::newRow("verify, start given")
        << QStringList{"verify", "@/dump.bin", "@/site", "--dump", "--start", "0x100"}
        << "@/dump.bin matches @/site: 2 files\n"
        << verifyNote;
    // "-" reads the dump from standard input, and the messages then name it "standard input"
    // instead of a path.
    QTest::newRow("verify from standard input") << QStringList{"verify", "-", "@/site", "--dump"}
                                                << "standard input matches @/site: 2 files\n"
                                                << verifyNote;
    QTest::newRow("extract") << QStringList{"extract", "@/dump.bin", "@/out", "--dump"}
                             << "extracted 2 files into @/out\n"
                             << extractNote;
    QTest::newRow("extract, start given")
        << QStringList{"extract", "@/dump.bin", "@/out", "--dump", "--start", "$100"}
        << "extracted 2 files into @/out\n"
        << extractNote;
  }
  void readsTheImageAtTheFront() {
    QFETCH(QStringList, args);
    QFETCH(QString, out);
    QFETCH(QString, err);
    TempTree tree;
    tree.write("dump.bin", dump());
    tree.write("site/index.htm", "0123456789");
    tree.write("site/js/app.js", "abcdefg");
    // Every row gets dump() on standard input, but only the "-" row reads it. The arguments and
    // the expected texts both carry @, so both are placed in the same tree.
    const CommandResult r = runCommandInProcess(placed(args, tree.path()), dump());
    QCOMPARE(r.err, err.replace("@", tree.path()));
    QCOMPARE(r.out, out.replace("@", tree.path()));
    QCOMPARE(r.code, 0);
    // extract must also have written both files, with their exact bytes, under out.
    if (args[0] == "extract") {
      QCOMPARE(contentOf(tree.absolute("out/index.htm")), QByteArray("0123456789"));
      QCOMPARE(contentOf(tree.absolute("out/js/app.js")), QByteArray("abcdefg"));
    }
  }

  void notesWhatFollows_data() {
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<QString>("note");
    // 132,416 erased bytes with 1,024 bytes of 'w' at offset 4096, so the note counts exactly
    // 1,024 not erased.
    QByteArray someWritten = erased(132416);
    someWritten.replace(4096, 1024, QByteArray(1024, 'w'));
    // Only the last of 2,000 bytes is written (0x00), so the count must reach the final byte to
    // report 1.
    QByteArray oneWritten = erased(2000);
    oneWritten[1999] = 0;
    // The wording follows the count: no bytes, a singular "byte", all erased, some of them, or
    // none of them, with thousands separators throughout.
    QTest::newRow("nothing") << QByteArray() << "after the image: no bytes";
    QTest::newRow("one erased byte") << erased(1) << "after the image: 1 byte, erased (0xFF)";
    QTest::newRow("one written byte")
        << QByteArray(1, 'w') << "after the image: 1 byte, not erased";
    QTest::newRow("erased flash") << erased(132416)
                                  << "after the image: 132,416 bytes, all erased (0xFF)";
    QTest::newRow("some written") << someWritten
                                  << "after the image: 132,416 bytes, 1,024 of them not erased";
    QTest::newRow("one written") << oneWritten
                                 << "after the image: 2,000 bytes, 1 of them not erased";
    // 0x00 is written, not erased, so a tail made entirely of zeros reads "none of them erased".
    QTest::newRow("zeros") << QByteArray(64, '\0')
                           << "after the image: 64 bytes, none of them erased (0xFF)";
  }
  void notesWhatFollows() {
    QFETCH(QByteArray, after);
    QFETCH(QString, note);
    // The image and its tail arrive on standard input, so the summary names "standard input".
    const CommandResult r = runCommandInProcess({"list", "-", "--dump"}, example() + after);
    // The note comes first and the summary second, each prefixed by the command name.
    QCOMPARE(r.err, "webup list: note: " + note +
                        "\nwebup list: standard input holds 2 files in 84 bytes, laid out for "
                        "00000100\n");
    QCOMPARE(r.out, kRows);
    QCOMPARE(r.code, 0);
  }

  // Refused, and nothing written: without --dump a longer file (what is appended is told of
  // the start given), and with it a dump whose image cannot be told or is damaged.
  void refused_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("err");
    // The hint follows only refusals of bytes that hold an image with something appended; the
    // too-short HTML row gets none.
    const QString hint = "; if this is a dump read back from a device, add --dump\n";
    // Every "no --dump" row reads the same dump() bytes and breaks this same rule, whatever start
    // is given; only the tail of the message changes between rows.
    const QString rule =
        "Not a valid web image: at offset 1,068, the first file's name must "
        "begin at FFFFFD1C (the start + 4), but its entry names FFFFFFFF";
    // A start of 100 matches the image at the front, so the message adds what that image was laid
    // out for.
    QTest::newRow("no --dump: list, start given")
        << dump() << QStringList{"list", "@/1.bin", "--start", "100"} << 1
        << "webup list: " + rule +
               "; it has 1,000 bytes appended to an image laid out for 00000100" + hint;
    QTest::newRow("no --dump: verify, start given")
        << dump() << QStringList{"verify", "@/1.bin", "@/site", "--start", "100"} << 1
        << "webup verify: " + rule +
               "; it has 1,000 bytes appended to an image laid out for 00000100" + hint;
    // With no start given, only the count of appended bytes is named.
    QTest::newRow("no --dump: extract, no start")
        << dump() << QStringList{"extract", "@/1.bin", "@/out"} << 1
        << "webup extract: " + rule + "; it has 1,000 bytes appended" + hint;
    // A start that fits no image at the front drops the appended-bytes remark but keeps the hint.
    QTest::newRow("no --dump: list, another start given")
        << dump() << QStringList{"list", "@/1.bin", "--start", "200"} << 1
        << "webup list: " + rule + hint;
    QTest::newRow("no --dump: not a dump, no hint")
        << QByteArray("<html></html>\n") << QStringList{"list", "@/1.bin"} << 1
        << "webup list: Not a valid web image: 14 bytes is too short (at least 28)\n";

    // 64 bytes at 0 whose first 32 are a whole image at 32 too.
    QByteArray twoInOne = "x" + QByteArray(24, '\0') + "yyyyyyyy";
    putEntry(twoInOne.data() + 5, {0, 32 + 4, 32 + 7, 1, 0});
    // This content is stored as /a at 0 and followed by 100 erased bytes, which leaves two images
    // that both fit the front of the dump; --dump alone cannot choose between them.
    twoInOne = layoutImage(0, {{"/a", twoInOne}}) + erased(100);
    QByteArray broken = dump();  // file 1's name no longer follows file 0's content
    // The word at offset 48 becomes 0x11E. File 1's name must sit at 0x119 (281), right after file
    // 0's 10 bytes of content, and the error names both addresses.
    putWord(broken.data() + 48, 0x100 + 30);
    // An ambiguous front is a usage error: exit code 2 and a pointer to --help, where the other
    // refusals exit with 1.
    QTest::newRow("--dump: two images fit")
        << twoInOne << QStringList{"list", "@/1.bin", "--dump"} << 2
        << "webup list: --dump needs --start here: more than one "
           "image fits at the front of the dump: 32 bytes laid out "
           "for 00000020, or 64 bytes laid out for 00000000\n"
           "Try 'webup list --help'.\n";
    // Only 60 of the 84 bytes are present. With the start given, the header word and the start fix
    // the length at 84, and the message sets that against the 60.
    QTest::newRow("--dump: cut short, start given")
        << example().left(60)
        << QStringList{"verify", "@/1.bin", "@/site", "--dump", "--start", "100"} << 1
        << "webup verify: Not a valid dump: its header word 00000140 and the start 00000100 make "
           "the image 84 bytes long, more than the 60 bytes of the dump: it is damaged or cut "
           "short\n";
    // With no start there is no rule to name, so the message only says no whole image was found.
    QTest::newRow("--dump: cut short")
        << example().left(60) << QStringList{"list", "@/1.bin", "--dump"} << 1
        << "webup list: Not a valid dump: no whole web image lies at its "
           "front (damaged or cut short?); with the start address given, "
           "the rule it breaks is named\n";
    // With --dump a wrong start is named as such; without --dump, the same start 200 reported a
    // broken rule instead.
    QTest::newRow("--dump: wrong start given")
        << dump() << QStringList{"extract", "@/1.bin", "@/out", "--dump", "--start", "200"} << 1
        << "webup extract: the image was laid out for 00000100, not 00000200\n";
    QTest::newRow("--dump: a broken image, start given")
        << broken << QStringList{"extract", "@/1.bin", "@/out", "--dump", "--start", "100"} << 1
        << "webup extract: Not a valid web image: at offset 48, the name of file 1 must follow "
           "the content of file 0 (/index.htm) at 00000119, but its entry names 0000011E\n";
  }
  void refused() {
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, err);
    TempTree tree;
    tree.write("1.bin", bytes);
    tree.write("site/index.htm", "0123456789");
    // The bytes come from 1.bin; nothing is given on standard input.
    const CommandResult r = runCommandInProcess(placed(args, tree.path()));
    QCOMPARE(r.err, err);
    QCOMPARE(r.out, QString());
    QCOMPARE(r.code, code);
    // No row may leave an out folder behind, extract rows included.
    QVERIFY(!QFile::exists(tree.absolute("out")));
  }

  void helpNamesDump_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("synopsis");
    QTest::newRow("list") << "list"
                          << "IMAGE|- [--start HEX] [--dump] [--names gbk|utf-8] [--json]";
    QTest::newRow("verify") << "verify"
                            << "IMAGE|- DIR [--start HEX] [--dump] [--names gbk|utf-8] "
                               "[--exclude GLOB]...";
    QTest::newRow("extract") << "extract"
                             << "IMAGE|- DIR [--start HEX] [--dump] [--names gbk|utf-8] [--gunzip] "
                                "[--force] [-v]";
  }
  void helpNamesDump() {
    QFETCH(QString, command);
    QFETCH(QString, synopsis);
    // Each command's help exits 0 and must show the full synopsis, with [--dump] in its place.
    const CommandResult r = runCommandInProcess({command, "--help"});
    QCOMPARE(r.code, 0);
    QVERIFY2(r.out.contains("webup " + command + " " + synopsis + "\n"), qPrintable(r.out));
    // The two spaces after --dump match its line in the options list, not the "[--dump]" of the
    // synopsis.
    QVERIFY2(r.out.contains("--dump  "), qPrintable(r.out));
    QVERIFY2(r.out.contains("dump read back from a device"), qPrintable(r.out));
  }
};

QTEST_GUILESS_MAIN(DumpTest)
#include "dump_test.moc"
