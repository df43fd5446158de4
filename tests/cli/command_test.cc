#include "support/run_command.h"

#include <QProcess>
#include <QTest>

class CommandTest : public QObject {
  Q_OBJECT
 private slots:
  void unknownCommandIsUsageError() {
    QProcess webup;
    webup.start(WEBUP_BINARY, {"frobnicate"});
    QVERIFY(webup.waitForFinished());
    QCOMPARE(webup.exitCode(), 2);
    QVERIFY(webup.readAllStandardError().contains("'frobnicate' is not a command"));
  }
  void helpListsEveryCommand() {
    QProcess webup;
    webup.start(WEBUP_BINARY, {"--help"});
    QVERIFY(webup.waitForFinished());
    QCOMPARE(webup.exitCode(), 0);
    const QByteArray out = webup.readAllStandardOutput();
    for (const char *name : {"pack", "list", "extract", "upgrade", "device"})
      QVERIFY2(out.contains(QByteArray("  ") + name), name);
  }
};

QTEST_GUILESS_MAIN(CommandTest)
#include "command_test.moc"
