// What the command line says when it refuses: exit code, first line, closing hint.
#include <QRegularExpression>
#include <QTest>

#include "support/layout_image.h"
#include "support/run_command.h"
#include "support/temp_tree.h"

// Each checking slot with a matching _data slot runs once per row that the _data slot adds,
// reading that row's values with QFETCH; the slot without one runs once.
class MessagesTest : public QObject {
  Q_OBJECT
 private slots:
  // "@" in an argument or a message stands for the test's folder, which holds site/index.htm
  // (10 bytes), site/js/app.js (7 bytes) and the image 1.bin of site at 100.
  void refusals_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("first");  // the first line of stderr, exactly
    // A valid start and limit, so that rows built from them fail only on the argument under test.
    const QStringList fits = {"--start", "100", "--max", "FFFF"};
    // Prefixes the pack command, its site folder and its output; the leading "@" in each is
    // replaced with the test folder when the row runs.
    const auto pack = [&](const QStringList &more) {
      return QStringList{"pack", "@/site", "-o", "@/out.bin"} + more;
    };
    QTest::newRow("0x and a bad digit")
        << pack({"--start", "0x1g", "--max", "54"}) << 2
        << "webup pack: --start: '0x1g' is not a hexadecimal number";
    QTest::newRow("$ and nothing") << pack({"--start", "$", "--max", "54"}) << 2
                                   << "webup pack: --start: '$' is not a hexadecimal number";
    QTest::newRow("0x and nothing") << pack({"--start", "100", "--max", "0x"}) << 2
                                    << "webup pack: --max: '0x' is not a hexadecimal number";
    QTest::newRow("a sign") << pack({"--start", "-1", "--max", "54"}) << 2
                            << "webup pack: --start: '-1' is not a hexadecimal number";
    // 0x100000000 is one above FFFFFFFF, the first value that needs a 33rd bit.
    QTest::newRow("past 32 bits")
        << pack({"--start", "100", "--max", "0x100000000"}) << 2
        << "webup pack: --max: '0x100000000' is too large: the largest is FFFFFFFF (32 bits)";
    // An "=" with nothing after it gets the same message as an option with no value at all.
    QTest::newRow("empty value") << pack({"--start", "100", "--max="}) << 2
                                 << "webup pack: --max needs a value";
    QTest::newRow("empty output") << QStringList{"pack", "@/site", "-o", ""} + fits << 2
                                  << "webup pack: -o needs a value";
    QTest::newRow("no value at the end")
        << pack({"--max", "54", "--start"}) << 2 << "webup pack: --start needs a value";
    QTest::newRow("unknown long option")
        << pack(fits + QStringList{"--bogus"}) << 2 << "webup pack: unknown option '--bogus'";
    // Only the part before "=" is named in the message.
    QTest::newRow("unknown option with a value")
        << pack(fits + QStringList{"--bogus=1"}) << 2 << "webup pack: unknown option '--bogus'";
    QTest::newRow("unknown short option")
        << pack(fits + QStringList{"-x"}) << 2 << "webup pack: unknown option '-x'";
    QTest::newRow("a flag given a value")
        << pack(fits + QStringList{"--dry-run=yes"}) << 2 << "webup pack: --dry-run takes no value";
    QTest::newRow("json without dry run")
        << pack(fits + QStringList{"--json"}) << 2 << "webup pack: --json goes with --dry-run";
    // --max is read as hexadecimal: 53 is 83 bytes, so the 84-byte image is 1 byte over; the exit
    // code is 1, not the usage code 2.
    QTest::newRow("too large") << pack({"--start", "100", "--max", "53"}) << 1
                               << "webup pack: image is 84 bytes: 1 over --max 53 (83 bytes)";
    // 0x40 is 64 bytes and 84 - 64 = 20; a dry run is refused just as a real pack is.
    QTest::newRow("too large, dry run")
        << pack({"--start", "100", "--max", "0x40", "--dry-run"}) << 1
        << "webup pack: image is 84 bytes: 20 over --max 40 (64 bytes)";
    // The reason is the system's own error text for a write that fails with no space left.
    QTest::newRow("a full disk, in the system's words")
        << QStringList{"pack", "@/site", "-o", "/dev/full"} + fits << 1
        << "webup pack: cannot write /dev/full: No space left on device";
    QTest::newRow("output in a missing folder")
        << QStringList{"pack", "@/site", "-o", "@/nodir/1.bin"} + fits << 1
        << "webup pack: cannot write @/nodir/1.bin: No such file or directory";
    // "nosuch" has no leading "@", so it stays a relative name and the message quotes it as given.
    QTest::newRow("missing folder") << QStringList{"pack", "nosuch"} + fits << 1
                                    << "webup pack: nosuch: No such file or directory";
    QTest::newRow("a file as the folder") << QStringList{"pack", "@/site/index.htm"} + fits << 1
                                          << "webup pack: @/site/index.htm: not a folder";
    QTest::newRow("list: bad start") << QStringList{"list", "@/1.bin", "--start", "x1"} << 2
                                     << "webup list: --start: 'x1' is not a hexadecimal number";
    QTest::newRow("list: two images") << QStringList{"list", "@/1.bin", "@/1.bin"} << 2
                                      << "webup list: give exactly one image file";
    QTest::newRow("list: unknown option")
        << QStringList{"list", "@/1.bin", "--jsno"} << 2
        << "webup list: unknown option '--jsno'; did you mean '--json'?";
    QTest::newRow("an option one letter short")
        << QStringList{"list", "@/1.bin", "--jsn"} << 2
        << "webup list: unknown option '--jsn'; did you mean '--json'?";
    QTest::newRow("an option typed with one dash")
        << QStringList{"extract", "@/1.bin", "@/o", "-forse"} << 2
        << "webup extract: unknown option '-forse'; did you mean '--force'?";
    // With no option close to the typed one, the message has no suggestion.
    QTest::newRow("an option far from all") << QStringList{"list", "@/1.bin", "--frobnicate"} << 2
                                            << "webup list: unknown option '--frobnicate'";
    QTest::newRow("verify: an address without http://")
        << QStringList{"verify", "@/1.bin", "127.0.0.1:45011"} << 1
        << "webup verify: 127.0.0.1:45011: no such folder; a web server is written "
           "http://127.0.0.1:45011/";
    QTest::newRow("extract: empty names") << QStringList{"extract", "@/1.bin", "@/o", "--names="}
                                          << 2 << "webup extract: --names needs a value";
    QTest::newRow("extract: a folder it cannot make, nothing to take back")
        << QStringList{"extract", "@/1.bin", "/proc/webup-none/out"} << 1
        << "webup extract: cannot make the folder /proc/webup-none: No such file or directory";
    // A missing argument is a usage error (2); a folder that does not exist is a run-time failure
    // (1), as the next row shows.
    QTest::newRow("verify: no folder")
        << QStringList{"verify", "@/1.bin"} << 2 << "webup verify: give an image file and a folder";
    QTest::newRow("verify: missing folder") << QStringList{"verify", "@/1.bin", "nosuch"} << 1
                                            << "webup verify: nosuch: No such file or directory";
    // With no command in the message, the closing hint is the program's own "Try 'webup --help'.".
    QTest::newRow("unknown command, near one") << QStringList{"pak"} << 2
                                               << "webup: 'pak' is not a command; did you mean "
                                                  "'pack'?";
    QTest::newRow("unknown command, a start of one")
        << QStringList{"ver"} << 2 << "webup: 'ver' is not a command; did you mean 'verify'?";
    QTest::newRow("unknown command, far from all")
        << QStringList{"frobnicate"} << 2 << "webup: 'frobnicate' is not a command";
    QTest::newRow("help on an unknown command")
        << QStringList{"help", "lst"} << 2 << "webup: 'lst' is not a command; did you mean 'list'?";
    QTest::newRow("help on two commands") << QStringList{"help", "pack", "list"} << 2
                                          << "webup help: give one command, such as 'webup help "
                                             "pack'";
  }
  // Each row gets a fresh tree, runs the command in this process and checks the exit code and the
  // first line of stderr; only usage errors (code 2) are also checked for the closing hint.
  void refusals() {
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, first);
    TempTree tree;
    tree.write("site/index.htm", "0123456789");
    tree.write("site/js/app.js", "abcdefg");
    // The image at 0x100 holds the same two files as site, so 1.bin is the image of site at 100
    // that the list, verify and extract rows read.
    tree.write("1.bin",
               layoutImage(0x100, {{"/index.htm", "0123456789"}, {"/js/app.js", "abcdefg"}}));
    // The anchored pattern replaces only a leading "@", so "@" inside an argument is left alone.
    args.replaceInStrings(QRegularExpression("^@"), tree.path());
    first.replace("@", tree.path());

    const CommandResult r = runCommandInProcess(args);
    QCOMPARE(r.code, code);
    // stderr ends in a newline, so splitting it leaves an empty string as the last item.
    const QStringList lines = r.err.split('\n');
    QCOMPARE(lines.first(), first);
    if (code == 2) {
      // Bad usage closes with one hint: the command's own help, or the program's.
      const QString command = first.section(':', 0, 0).mid(QString("webup").size()).trimmed();
      QCOMPARE(lines.value(1),
               QString("Try 'webup %1--help'.").arg(command.isEmpty() ? "" : command + ' '));
      // Three items: the message, the hint and the empty string after the final newline, so
      // nothing else may be written.
      QCOMPARE(lines.size(), 3);
    }
    // No row may leave an output file behind, including the refusals with code 1 such as the
    // too-large one.
    QVERIFY(!QFileInfo::exists(tree.absolute("out.bin")));
  }

  // A name from an image or a folder reaches the terminal with its control characters escaped,
  // in every line that shows one. "@" is the test's folder; the image holds /a<ESC>[2J<BEL>.htm.
  void namesReachTheTerminalEscaped_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("out");
    // Checked against an empty folder, the one name in the image is reported as extra.
    QTest::newRow("verify") << QStringList{"verify", "@/1.bin", "@/empty"}
                            << "extra    /a\\x1B[2J\\x07.htm: in the image, not in the folder\n";
    QTest::newRow("diff") << QStringList{"diff", "@/old.bin", "@/1.bin"}
                          << "added    /a\\x1B[2J\\x07.htm (1 byte)\n"
                             "removed  /b (1 byte)\n"
                             "image: 32 -> 40 bytes\n";
    QTest::newRow("extract -v") << QStringList{"extract", "@/1.bin", "@/out", "-v"}
                                << "@/out/a\\x1B[2J\\x07.htm\nextracted 1 file into @/out\n";
    // This packs the folder that extracting 1.bin made, so the name goes through the file system
    // and back; at start 0 the result is 40 bytes, as 1.bin is.
    QTest::newRow("pack -v") << QStringList{"pack", "@/out", "--start", "0", "--max",
                                            "FFFF", "-o",    "@/2.bin", "-v"}
                             << "/a\\x1B[2J\\x07.htm\npacked 1 file into @/2.bin: 40 bytes\n";
  }
  void namesReachTheTerminalEscaped() {
    QFETCH(QStringList, args);
    QFETCH(QString, out);
    TempTree tree;
    // The name holds a raw ESC and BEL, which the expected output shows as \x1B and \x07.
    tree.write("1.bin", layoutImage(0, {{"/a\x1b[2J\x07.htm", "x"}}));
    tree.write("old.bin", layoutImage(0, {{"/b", "y"}}));
    tree.mkdir("empty");
    // The pack row needs a folder holding the file with that name, so 1.bin is first extracted
    // into out, and that extraction must succeed.
    if (args[0] == "pack")
      QCOMPARE(runCommandInProcess({"extract", tree.absolute("1.bin"), tree.absolute("out")}).code,
               0);
    args.replaceInStrings(QRegularExpression("^@"), tree.path());
    const CommandResult r = runCommandInProcess(args);
    // The whole of stdout is compared, so every line that shows the name must escape it.
    QCOMPARE(r.out, out.replace("@", tree.path()));
  }

  // The too-large refusal names the five largest files, since those are what a user cuts.
  void tooLargeNamesTheLargestFiles() {
    TempTree tree;
    // These 495 bytes of content become a 696-byte image at start 0.
    const QList<int> sizes = {5, 300, 40, 41, 7, 100, 2};
    for (int i = 0; i < sizes.size(); ++i)
      tree.write(QString("site/f%1.htm").arg(i), QByteArray(sizes[i], 'x'));
    // --max 100 is 0x100, that is 256 bytes, and 696 - 256 = 440 bytes over.
    const CommandResult r = runCommandInProcess(
        {"pack", tree.absolute("site"), "--start", "0", "--max", "100", "-o", tree.absolute("o")});
    QCOMPARE(r.code, 1);
    // Only the five largest are listed, largest first, with sizes right-aligned to ten columns; f0
    // (5 bytes) and f6 (2 bytes) are left out.
    QCOMPARE(r.err, QString("webup pack: image is 696 bytes: 440 over --max 100 (256 bytes)\n"
                            "Largest files:\n"
                            "       300  /f1.htm\n"
                            "       100  /f5.htm\n"
                            "        41  /f3.htm\n"
                            "        40  /f2.htm\n"
                            "         7  /f4.htm\n"));
  }
};

// Builds a main() that runs every test slot of MessagesTest under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(MessagesTest)
#include "messages_test.moc"
