/*
 * Checks that Probes::take reads the two WEBUP_ test variables and then removes them from the
 * process environment, so each test sets them just before the call. The first test traces the
 * scripted build text through the dialogs that take() yields. The second starts `env` with
 * QProcess to see what a child process inherits.
 */
#include "gui/probes.h"

#include <QProcess>
#include <QTest>

#include "gui/dialogs.h"

// The window's test seams are read once and leave nothing behind for what the window starts.
class ProbesTest : public QObject {
  Q_OBJECT
 private slots:
  void takenFromTheEnvironment_data() {
    QTest::addColumn<QByteArray>("scripted");
    QTest::addColumn<QString>("folder");  // the folder the scripted dialogs pick; empty: none
    // The text splits at its first two colons only: start, max, then a folder that keeps any
    // colons of its own, as the second row shows; with an empty last part or only one colon, no
    // folder is picked.
    QTest::newRow("build") << QByteArray("10000:20800:/srv/site") << "/srv/site";
    QTest::newRow("folder with colons") << QByteArray("0:1:/a:b:c") << "/a:b:c";
    QTest::newRow("empty start and max") << QByteArray("::/srv/site") << "/srv/site";
    QTest::newRow("no folder") << QByteArray("10000:20800:") << "";
    QTest::newRow("one colon") << QByteArray("10000:/srv/site") << "";
    QTest::newRow("empty") << QByteArray("") << "";
  }
  void takenFromTheEnvironment() {
    QFETCH(QByteArray, scripted);
    QFETCH(QString, folder);
    qputenv("WEBUP_SCRIPTED_BUILD", scripted);
    qputenv("WEBUP_EXIT_AFTER_PAINT", "1");
    const Probes probes = Probes::take();
    // A Probes without dialogs counts as picking nothing; "/home" is only the starting place, and
    // the scripted dialogs answer with the folder from the variable instead.
    QCOMPARE(probes.dialogs() ? probes.dialogs()->pickFolder("/home") : QString(), folder);
    QVERIFY(!qEnvironmentVariableIsSet("WEBUP_SCRIPTED_BUILD"));
    QVERIFY(!qEnvironmentVariableIsSet("WEBUP_EXIT_AFTER_PAINT"));
  }

  // A program the window starts sees neither variable.
  void childrenDoNotInheritThem() {
    qputenv("WEBUP_SCRIPTED_BUILD", "1:2:/srv/site");
    qputenv("WEBUP_EXIT_AFTER_PAINT", "1");
    // take() does not own this variable, so finding it in the child's output shows the environment
    // did reach the child, and the two absences below are not the result of an empty environment.
    qputenv("WEBUP_PROBES_TEST_MARK", "kept");
    const Probes probes = Probes::take();
    QProcess env;
    env.start("env", {});
    QVERIFY(env.waitForFinished());
    const QByteArray seen = env.readAllStandardOutput();
    QVERIFY2(seen.contains("WEBUP_PROBES_TEST_MARK=kept\n"), seen);
    QVERIFY2(!seen.contains("WEBUP_SCRIPTED_BUILD"), seen);
    QVERIFY2(!seen.contains("WEBUP_EXIT_AFTER_PAINT"), seen);
  }
};

QTEST_GUILESS_MAIN(ProbesTest)
#include "probes_test.moc"
