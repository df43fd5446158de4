/*
 * Checks how webup's command-line arguments reach the window. parseWindowOptions turns an argument
 * list into a WindowStart. When its exitCode is set, the program ends before any window with the
 * message. Otherwise applyWindowOptions writes the options into a TForm1's address field and port
 * box. Each data function feeds rows to its same-named test, and realProgram runs the built binary
 * to check exit code and streams as a user sees them.
 */
#include "gui/window_options.h"

#include <QComboBox>
#include <QLineEdit>
#include <QProcess>
#include <QTest>

#include "gui/tform1.h"
#include "support/fake_dialogs.h"

class WindowOptionsTest : public QObject {
  Q_OBJECT
 private slots:
  // Port text is expected exactly as typed, hexadecimal prefixes included, so the form keeps the
  // string rather than a converted number.
  void startOptions_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("port");
    QTest::newRow("none: design defaults") << QStringList{} << "192.168.0.1"
                                           << "1501";
    QTest::newRow("ip") << QStringList{"--ip", "10.1.2.3"} << "10.1.2.3"
                        << "1501";
    QTest::newRow("port from the list") << QStringList{"--port", "1902"} << "192.168.0.1"
                                        << "1902";
    QTest::newRow("port not in the list") << QStringList{"--port", "8080"} << "192.168.0.1"
                                          << "8080";
    QTest::newRow("port in hexadecimal, 0x") << QStringList{"--port", "0x5DD"} << "192.168.0.1"
                                             << "0x5DD";
    QTest::newRow("port in hexadecimal, x") << QStringList{"--port", "x5DD"} << "192.168.0.1"
                                            << "x5DD";
    // The value may also come joined to the option with =, as a single argument.
    QTest::newRow("port in hexadecimal, $") << QStringList{"--port=$5DD"} << "192.168.0.1"
                                            << "$5DD";
    QTest::newRow("both, = form") << QStringList{"--ip=device.local", "--port=65535"}
                                  << "device.local"
                                  << "65535";
  }
  void startOptions() {
    QFETCH(QStringList, args);
    QFETCH(QString, ip);
    QFETCH(QString, port);
    // "webup" stands first as the program name, as in argv, ahead of the row's arguments.
    const WindowStart start = parseWindowOptions(QStringList{"webup"} + args);
    // A set exitCode would mean the program ends here; its message is printed when this check
    // fails.
    QVERIFY2(!start.exitCode, qPrintable(start.message));
    FakeDialogs dialogs;
    TForm1 form(&dialogs);
    applyWindowOptions(start.options, form);
    QCOMPARE(form.edt_Ip->text(), ip);
    QCOMPARE(form.cbbPort->currentText(), port);
    // Still 2 entries even for 8080 or hexadecimal text: an unlisted port becomes the box's text
    // without being added as an item.
    QCOMPARE(form.cbbPort->count(), 2);
  }

  // Arguments that end the program before any window: code 0 for help and version, 2 for a usage
  // error. Says is a part the message must contain, not the whole of it.
  void endsBeforeTheWindow_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("says");
    // --help still wins when valid options come before it.
    QTest::newRow("help") << QStringList{"--ip", "1.2.3.4", "--help"} << 0 << "--port <N>";
    QTest::newRow("version") << QStringList{"--version"} << 0 << "webup " WEBUP_RELEASE "\n";
    QTest::newRow("short version") << QStringList{"-V"} << 0 << "webup " WEBUP_RELEASE "\n";
    // Hexadecimal ports are range-checked like decimal ones, so 0x0 and 0x10000 are refused.
    QTest::newRow("port 0x0") << QStringList{"--port", "0x0"} << 2
                              << "webup: --port: '0x0' is not a number from 1 to 65535";
    QTest::newRow("port 0x10000") << QStringList{"--port", "0x10000"} << 2
                                  << "webup: --port: '0x10000' is not";
    QTest::newRow("port 0") << QStringList{"--port", "0"} << 2
                            << "webup: --port: '0' is not a number from 1 to 65535";
    QTest::newRow("port too large") << QStringList{"--port", "70000"} << 2 << "--port: '70000' is";
    QTest::newRow("port not a number") << QStringList{"--port", "15O1"} << 2 << "--port: '15O1' is";
    QTest::newRow("port missing") << QStringList{"--port"} << 2 << "webup: --port needs a value";
    // Single-dash words are refused too, so a Qt option such as -platform is not passed through.
    QTest::newRow("single-dash word")
        << QStringList{"-platform", "xcb"} << 2 << "unknown option '-platform'";
    QTest::newRow("short help") << QStringList{"-h"} << 0 << "--ip <HOST>";
    QTest::newRow("unknown option")
        << QStringList{"--speed", "9"} << 2 << "unknown option '--speed'";
    QTest::newRow("stray argument")
        << QStringList{"--ip", "1.2.3.4", "extra"} << 2 << "unexpected argument 'extra'";
  }
  void endsBeforeTheWindow() {
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, says);
    const WindowStart start = parseWindowOptions(QStringList{"webup"} + args);
    // Comparing with an optional that holds code also fails when no exit code was set at all.
    QCOMPARE(start.exitCode, std::optional<int>(code));
    QVERIFY2(start.message.contains(says), qPrintable(start.message));
  }

  // The real program answers these without a display, and says why on stderr.
  void realProgram_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::newRow("version") << QStringList{"--version"} << 0
                             << QByteArray("webup " WEBUP_RELEASE "\n") << QByteArray();
    QTest::newRow("bad port") << QStringList{"--port", "70000"} << 2 << QByteArray()
                              << QByteArray(
                                     "webup: --port: '70000' is not a number from 1 to 65535\n");
  }
  void realProgram() {
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QProcess webup;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With every display and platform variable removed, the run can only pass if it ends before
    // needing a window.
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    webup.setProcessEnvironment(env);
    webup.start(WEBUP_BINARY, args);
    QVERIFY(webup.waitForFinished());
    QCOMPARE(webup.exitCode(), code);
    QCOMPARE(webup.readAllStandardOutput(), out);
    const QByteArray stderrText = webup.readAllStandardError();
    // An empty expected err demands an empty stderr; otherwise stderr need only begin with err.
    QVERIFY2(err.isEmpty() ? stderrText.isEmpty() : stderrText.startsWith(err), stderrText);
  }
};

// QTEST_MAIN builds a QApplication, which the TForm1 widgets need.
QTEST_MAIN(WindowOptionsTest)
#include "window_options_test.moc"
