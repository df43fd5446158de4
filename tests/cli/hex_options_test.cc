// --start and --max are hexadecimal in every command that has them: the help says so, with the
// 0x form, and the 0x form is taken as the bare one is.
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include "support/layout_image.h"
#include "support/run_command.h"
#include "support/temp_tree.h"

namespace {
QByteArray contents(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("UNREADABLE");
}

// The description of --NAME in a command's help, its lines joined; empty when it has none.
QString optionHelp(const QString &help, const QString &name) {
  QString text;
  bool inside = false;
  static const QRegularExpression optionLine("^  -");  // deeper lines go on a description
  for (const QString &line : help.split('\n')) {
    if (optionLine.match(line).hasMatch()) inside = line.contains("--" + name + " ");
    if (inside) text += line.simplified() + ' ';
  }
  return text;
}
}  // namespace

class HexOptionsTest : public QObject {
  Q_OBJECT
 private slots:
  void helpSaysHexadecimal_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("option");
    for (const char *command : {"pack", "serve", "diff"})
      for (const char *option : {"start", "max"})
        QTest::addRow("%s --%s", command, option) << command << option;
    for (const char *command : {"list", "extract", "verify", "upgrade"})
      QTest::addRow("%s --start", command) << command << "start";
  }
  void helpSaysHexadecimal() {
    QFETCH(QString, command);
    QFETCH(QString, option);
    const CommandResult r = runCommandInProcess({command, "--help"});
    QCOMPARE(r.code, 0);
    const QString text = optionHelp(r.out, option);
    QVERIFY2(!text.isEmpty(), qPrintable(r.out));
    QVERIFY2(text.contains("hexadecimal"), qPrintable(text));
    QVERIFY2(text.contains("0x"), qPrintable(text));
  }

  // The same image from 10000 and 0x10000, and the same room under 20000 and 0x20000.
  void zeroXIsTaken() {
    TempTree tree;
    tree.write("site/index.htm", "<p>hello</p>");
    const QString bare = tree.absolute("bare.bin"), prefixed = tree.absolute("prefixed.bin");
    QCOMPARE(runCommandInProcess(
                 {"pack", tree.absolute("site"), "--start", "10000", "--max", "20000", "-o", bare})
                 .code,
             0);
    QCOMPARE(runCommandInProcess({"pack", tree.absolute("site"), "--start", "0x10000", "--max",
                                  "0X20000", "-o", prefixed})
                 .code,
             0);
    QCOMPARE(contents(prefixed), contents(bare));
    const CommandResult bareDiff = runCommandInProcess({"diff", bare, prefixed, "--max", "20000"});
    const CommandResult prefixedDiff =
        runCommandInProcess({"diff", bare, prefixed, "--max", "0x20000"});
    QCOMPARE(bareDiff.code, 0);
    QCOMPARE(prefixedDiff.out, bareDiff.out);
    QVERIFY2(bareDiff.out.contains("room under --max 20000 (131,072 bytes)"),
             qPrintable(bareDiff.out));
  }
};

QTEST_GUILESS_MAIN(HexOptionsTest)
#include "hex_options_test.moc"
