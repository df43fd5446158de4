// "-" reads the image from standard input, for every command that reads one: a pipe from
// `webup pack -o -`, or a dump read back over a serial line, is as common as a file.
#include <QFile>
#include <QTest>

#include "core/image_layout.h"
#include "support/layout_image.h"
#include "support/run_command.h"
#include "support/temp_tree.h"

namespace {
// One list feeds the piped image, 1.bin and the files under site/, so every command below compares
// the image against the same two files.
const QList<ImageFileBytes> kExample = {{"/index.htm", "0123456789"}, {"/js/app.js", "abcdefg"}};
// 84 bytes at 0x100.
QByteArray example() { return layoutImage(0x100, kExample); }
}  // namespace

class StandardInputTest : public QObject {
  Q_OBJECT
 private slots:
  // @ is the test's folder: it holds 1.bin (the same image) and site/ (the same files).
  void readsTheImageFromStandardInput_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("in");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    // The listing goes to standard output, one line per file: the address in hex, the size, then
    // the name. The summary goes to standard error, so both list rows share these lines.
    const QString rows =
        "0000010F         10  /index.htm\n"
        "00000124          7  /js/app.js\n";
    QTest::newRow("list") << QStringList{"list", "-"} << example() << rows
                          << "webup list: standard input holds 2 files in 84 bytes, laid out for "
                             "00000100\n";
    // Sixteen erased bytes follow the image. With --dump the listing stays the same, and only a
    // note about those bytes comes before the summary.
    QTest::newRow("list, a dump")
        << QStringList{"list", "-", "--dump"} << example() + QByteArray(16, char(0xFF)) << rows
        << "webup list: note: after the image: 16 bytes, all erased (0xFF)\n"
           "webup list: standard input holds 2 files in 84 bytes, laid out for 00000100\n";
    // --start 100 gives the address the image is laid out for, the 0x100 used by example().
    QTest::newRow("verify") << QStringList{"verify", "-", "@/site", "--start", "100"} << example()
                            << "standard input matches @/site: 2 files\n"
                            << "";
    QTest::newRow("extract") << QStringList{"extract", "-", "@/out"} << example()
                             << "extracted 2 files into @/out\n"
                             << "";
    // The two diff rows put standard input first and then second. The message names it in the
    // place it was given.
    QTest::newRow("diff, before") << QStringList{"diff", "-", "@/1.bin"} << example()
                                  << "standard input and @/1.bin hold the same 2 files; image: "
                                     "84 bytes\n"
                                  << "";
    QTest::newRow("diff, after") << QStringList{"diff", "@/1.bin", "-"} << example()
                                 << "@/1.bin and standard input hold the same 2 files; image: "
                                    "84 bytes\n"
                                 << "";
  }
  void readsTheImageFromStandardInput() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, in);
    QFETCH(QString, out);
    QFETCH(QString, err);
    TempTree tree;
    tree.write("1.bin", example());
    for (const ImageFileBytes &file : kExample)
      tree.write("site" + QString::fromUtf8(file.name), file.content);
    // @ stands for this row's temporary folder. It is filled in here in the arguments, and below
    // in the expected output and errors.
    for (QString &arg : args) arg.replace("@", tree.path());

    // The row's bytes are fed to the command as its standard input.
    const CommandResult r = runCommandInProcess(args, in);
    QCOMPARE(r.err, err.replace("@", tree.path()));
    QCOMPARE(r.out, out.replace("@", tree.path()));
    QCOMPARE(r.code, 0);
    // extract reports only a count, so one written file is read back to show that its content
    // reached the disk.
    if (args.first() == "extract") {
      QFile written(tree.absolute("out/js/app.js"));
      QVERIFY(written.open(QIODevice::ReadOnly));
      QCOMPARE(written.readAll(), QByteArray("abcdefg"));
    }
  }
};

QTEST_GUILESS_MAIN(StandardInputTest)
#include "standard_input_test.moc"
