// pack --format ihex and --format c: the same image as a programmer and as a firmware take it;
// list, verify and diff read the Intel HEX as the bytes it holds.
#include <QDir>
#include <QProcess>
#include <QTest>

#include "core/image_formats.h"
#include "support/run_command.h"
#include "support/temp_tree.h"

namespace {
QByteArray readFile(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<cannot read>");
}

// A site with a page of every byte value, so that each one goes through the formats.
QString site(TempTree &tree) {
  QByteArray all;
  for (int i = 0; i < 256; ++i) all.append(char(i));
  tree.write("site/index.htm", "<html>formats</html>");
  tree.write("site/bytes.bin", all);
  return tree.absolute("site");
}
}  // namespace

class PackFormatsTest : public QObject {
  Q_OBJECT
 private slots:
  void formats_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("defaultName");
    QTest::newRow("Intel HEX") << "ihex"
                               << "1.hex";
    QTest::newRow("C source") << "c"
                              << "1.c";
  }
  // Each format gives the bytes of the image back: the HEX through its reader, the C through the
  // compiler and a program that writes the array out.
  void formats() {
    QFETCH(QString, format);
    QFETCH(QString, defaultName);
    TempTree tree;
    const QString folder = site(tree);
    const QString bin = tree.absolute("site.bin");
    QCOMPARE(
        runCommandInProcess({"pack", folder, "--start", "8010000", "--max", "10000", "-o", bin})
            .code,
        0);
    const QByteArray image = readFile(bin);
    // Without -o, into the folder it runs in, under the format's own name.
    const QString before = QDir::currentPath();
    QDir::setCurrent(tree.path());
    const CommandResult packed = runCommandInProcess(
        {"pack", folder, "--start", "8010000", "--max", "10000", "--format", format});
    QDir::setCurrent(before);
    QVERIFY2(packed.code == 0, qPrintable(packed.err));
    const QByteArray text = readFile(tree.absolute(defaultName));
    if (format == "ihex") {
      const Parsed<HexImage> read = readIntelHex(text);
      QVERIFY2(read, qPrintable(read.reason()));
      QCOMPARE(read->start, 0x8010000u);
      QCOMPARE(read->bytes.toHex(), image.toHex());
      return;
    }
    tree.write("image.c", text);
    tree.write("main.c",
               "#include <stdint.h>\n#include <stdio.h>\n"
               "extern const uint8_t webup_image[];\n"
               "extern const uint32_t webup_image_length, webup_image_start;\n"
               "int main(void) {\n"
               "  fwrite(webup_image, 1, webup_image_length, stdout);\n"
               "  fprintf(stderr, \"%lx\", (unsigned long)webup_image_start);\n"
               "  return 0;\n}\n");
    QProcess cc;
    cc.setProcessChannelMode(QProcess::MergedChannels);
    cc.start("cc",
             {"-std=c99", "-Wall", "-Wextra", "-Wpedantic", "-Werror", tree.absolute("image.c"),
              tree.absolute("main.c"), "-o", tree.absolute("show")});
    QVERIFY(cc.waitForFinished(60000));
    QVERIFY2(cc.exitCode() == 0, cc.readAll().constData());
    QProcess show;
    show.start(tree.absolute("show"));
    QVERIFY(show.waitForFinished(10000));
    QCOMPARE(show.readAllStandardOutput().toHex(), image.toHex());
    QCOMPARE(show.readAllStandardError(), QByteArray("8010000"));
  }

  // list, verify and diff read a HEX image as they read its bytes.
  void readersTakeIntelHex() {
    TempTree tree;
    const QString folder = site(tree);
    const QString bin = tree.absolute("site.bin"), hex = tree.absolute("site.hex");
    QCOMPARE(
        runCommandInProcess({"pack", folder, "--start", "10000", "--max", "10000", "-o", bin}).code,
        0);
    QCOMPARE(runCommandInProcess({"pack", folder, "--start", "10000", "--max", "10000", "--format",
                                  "ihex", "-o", hex})
                 .code,
             0);
    const CommandResult listedBin = runCommandInProcess({"list", bin});
    const CommandResult listedHex = runCommandInProcess({"list", hex});
    QCOMPARE(listedHex.code, 0);
    QCOMPARE(listedHex.out, listedBin.out);
    const CommandResult verified = runCommandInProcess({"verify", hex, folder});
    QVERIFY2(verified.code == 0, qPrintable(verified.out + verified.err));
    const CommandResult diff = runCommandInProcess({"diff", bin, hex});
    QVERIFY2(diff.code == 0, qPrintable(diff.out + diff.err));

    // A HEX file damaged on its way is refused by name, with the line.
    QByteArray text = readFile(hex);
    text[text.indexOf('\n') + 12] = text[text.indexOf('\n') + 12] == '0' ? '1' : '0';
    const QString damaged = tree.write("damaged.hex", text);
    const CommandResult refused = runCommandInProcess({"list", damaged});
    QCOMPARE(refused.code, 1);
    QVERIFY2(refused.err.contains("damaged.hex: Intel HEX line 2: its checksum does not match"),
             qPrintable(refused.err));
  }

  void unknownFormat() {
    TempTree tree;
    const CommandResult r = runCommandInProcess(
        {"pack", site(tree), "--start", "10000", "--max", "10000", "--format", "srec"});
    QCOMPARE(r.code, 2);
    QVERIFY2(r.err.contains("--format must be bin, ihex or c, not 'srec'"), qPrintable(r.err));
  }
};

QTEST_GUILESS_MAIN(PackFormatsTest)
#include "pack_formats_test.moc"
