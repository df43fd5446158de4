// The three programs: which libraries each one loads, and how webup hands work on to the others.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Every program is looked up in the folder that holds WEBUP_BINARY, so webup-net and webup-gui are
// expected to be built beside webup.
QString programPath(const QString &name) {
  return QFileInfo(QStringLiteral(WEBUP_BINARY)).dir().filePath(name);
}

// The shared objects a program needs, as the dynamic loader resolves them.
QStringList loadedLibraries(const QString &program) {
  QProcess ldd;
  ldd.start(QStringLiteral("ldd"), {program});
  // A failed or unfinished ldd yields the single entry "ldd failed". It holds no libQt6Core, so
  // libraries() fails on its count check and prints that entry.
  if (!ldd.waitForFinished() || ldd.exitCode() != 0) return {QStringLiteral("ldd failed")};
  QStringList names;
  for (const QByteArray &line : ldd.readAllStandardOutput().split('\n'))
    if (!line.trimmed().isEmpty()) names << QString::fromLocal8Bit(line.trimmed().split(' ')[0]);
  return names;
}

// The defaults, code -1 and CrashExit, are what a caller sees when the program does not finish in
// time. handOn's status comparison then fails on them.
struct Run {
  int code = -1;
  QProcess::ExitStatus status = QProcess::CrashExit;
  QByteArray out, err;
};

Run run(const QString &program, const QStringList &args, const QProcessEnvironment &env) {
  QProcess process;
  process.setProcessEnvironment(env);
  process.start(program, args);
  Run result;
  // The wait is 60 seconds. On a time-out the result keeps its defaults and no output is read.
  if (!process.waitForFinished(60000)) return result;
  result.code = process.exitCode();
  result.status = process.exitStatus();
  result.out = process.readAllStandardOutput();
  result.err = process.readAllStandardError();
  return result;
}

QProcessEnvironment withoutDisplay() {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // All three are removed, so the program finds no display and cannot be pointed at another
  // platform either. windowOpensOffscreen adds QT_QPA_PLATFORM back on purpose.
  for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
  return env;
}

const QByteArray kNoDisplay =
    "webup: no display to open the window on (DISPLAY and WAYLAND_DISPLAY are unset); the "
    "command line works without one: webup --help\n";
}  // namespace

class ProgramsTest : public QObject {
  Q_OBJECT
 private slots:
  // The command line starts without the window's libraries; only the talking commands add the
  // network, and only the window adds Gui, Widgets and X.
  void libraries_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("forbidden");
    // The entries are prefixes matched by startsWith, so "libX" stands for every library whose
    // name begins with it.
    const QStringList window{"libQt6Gui", "libQt6Widgets", "libQt6DBus", "libX",
                             "libxcb",    "libGL",         "libEGL",     "libfontconfig"};
    // The command line alone must not load the network libraries either; only webup-net may.
    QTest::newRow("webup") << "webup" << window + QStringList{"libQt6Network", "libgssapi"};
    QTest::newRow("webup-net") << "webup-net" << window;
    // The window talks to a device through a socket of its own, without Qt Network. It signs
    // the images a project file asks it to, by libsodium, as pack does.
    QTest::newRow("webup-gui") << "webup-gui" << QStringList{"libQt6Network", "libgssapi"};
  }
  void libraries() {
    QFETCH(QString, program);
    QFETCH(QStringList, forbidden);
    const QStringList libraries = loadedLibraries(programPath(program));
    // Exactly one libQt6Core must be listed. This also proves ldd ran, since its failure marker
    // matches no entry.
    QVERIFY2(libraries.filter("libQt6Core").size() == 1, qPrintable(libraries.join(' ')));
    for (const QString &library : libraries)
      for (const QString &prefix : forbidden)
        QVERIFY2(!library.startsWith(prefix), qPrintable(program + " loads " + library));
  }
  void windowLoadsWidgets() {
    // A positive check beside the forbidden lists: the window really does link Widgets.
    QVERIFY(!loadedLibraries(programPath("webup-gui")).filter("libQt6Widgets").isEmpty());
  }

  // What webup answers itself, and what it hands on, with no display anywhere.
  void handOn_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    // Without a command, webup would open the window, so with no display it exits 1 with the full
    // message.
    QTest::newRow("no command") << QStringList{} << 1 << QByteArray() << kNoDisplay;
    QTest::newRow("window option")
        << QStringList{"--ip", "10.0.0.2"} << 1 << QByteArray() << kNoDisplay;
    // --help is answered by webup itself, even among window options, so no display is needed and
    // the exit is 0.
    QTest::newRow("window help") << QStringList{"--ip", "1.2.3.4", "--help"} << 0
                                 << QByteArray("Usage: webup [options]") << QByteArray();
    QTest::newRow("-V") << QStringList{"-V"} << 0 << QByteArray("webup " WEBUP_RELEASE "\n")
                        << QByteArray();
    // A hexadecimal port is not refused as a bad port (exit 2, as "0" is below). It gets as far as
    // the display check.
    QTest::newRow("window port in hexadecimal")
        << QStringList{"--port", "0x5DD"} << 1 << QByteArray() << kNoDisplay;
    QTest::newRow("device help") << QStringList{"device", "--help"} << 0
                                 << QByteArray("Usage: webup device") << QByteArray();
    // upgrade without its arguments is a usage error: exit 2, and stderr only has to start with
    // the command's name.
    QTest::newRow("upgrade usage")
        << QStringList{"upgrade"} << 2 << QByteArray() << QByteArray("webup upgrade: ");
  }
  void handOn() {
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    const Run result = run(WEBUP_BINARY, args, withoutDisplay());
    QCOMPARE(result.status, QProcess::NormalExit);
    QCOMPARE(result.code, code);
    QVERIFY2(result.out.startsWith(out), result.out);
    // An empty expected err means stderr must be empty; otherwise only its start is compared.
    QVERIFY2(err.isEmpty() ? result.err.isEmpty() : result.err.startsWith(err), result.err);
    // For the no-display rows a prefix is not enough: the whole message must match.
    if (err == kNoDisplay) QCOMPARE(result.err, kNoDisplay);
  }

  // The window speaks of the command the user typed: itself, or webup that ran it.
  void windowNamesTheCommandTyped_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::newRow("webup-gui --help") << "webup-gui" << QStringList{"--help"} << 0
                                      << QByteArray("Usage: webup-gui [options]\n") << QByteArray();
    QTest::newRow("webup-gui -V") << "webup-gui" << QStringList{"-V"} << 0
                                  << QByteArray("webup " WEBUP_RELEASE "\n") << QByteArray();
    QTest::newRow("webup-gui --version") << "webup-gui" << QStringList{"--version"} << 0
                                         << QByteArray("webup " WEBUP_RELEASE "\n") << QByteArray();
    // Run as webup, the same help names webup rather than webup-gui.
    QTest::newRow("webup --help") << "webup" << QStringList{"--ip", "1.2.3.4", "--help"} << 0
                                  << QByteArray("Usage: webup [options]\n") << QByteArray();
    // Port 0 is below 1, so it is refused with exit 2. The message and its hint name the program
    // typed.
    QTest::newRow("webup-gui bad port")
        << "webup-gui" << QStringList{"--port", "0"} << 2 << QByteArray()
        << QByteArray(
               "webup-gui: --port: '0' is not a number from 1 to 65535\n"
               "Try 'webup-gui --help'.\n");
    QTest::newRow("webup bad port") << "webup" << QStringList{"--port", "0"} << 2 << QByteArray()
                                    << QByteArray(
                                           "webup: --port: '0' is not a number from 1 to "
                                           "65535\nTry 'webup --help'.\n");
  }
  void windowNamesTheCommandTyped() {
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    const Run result = run(programPath(program), args, withoutDisplay());
    QCOMPARE(result.code, code);
    QVERIFY2(result.out.startsWith(out), result.out);
    // Unlike handOn, stderr is compared whole in every row.
    QCOMPARE(result.err, err);
  }

  // The offscreen platform needs no display: the window opens (and quits after its first paint).
  void windowOpensOffscreen() {
    QProcessEnvironment env = withoutDisplay();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("WEBUP_EXIT_AFTER_PAINT", "1");
    const Run result = run(WEBUP_BINARY, {"--port", "1902"}, env);
    QCOMPARE(result.status, QProcess::NormalExit);
    // Exit 0 with a normal exit means the window opened on the offscreen platform and quit on its
    // own.
    QCOMPARE(result.code, 0);
  }

  // webup alone, as when only the command line is installed: the local commands work, the others
  // say what is missing.
  void alone_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("display");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("err");
    QTest::newRow("version") << QStringList{"--version"} << false << 0 << QByteArray();
    QTest::newRow("no display") << QStringList{} << false << 1 << kNoDisplay;
    QTest::newRow("no window") << QStringList{} << true << 1
                               << QByteArray("webup: the window is not installed");
    // With no display needed, upgrade still fails with exit 1, because it hands work to webup-net
    // and the message names it.
    QTest::newRow("no network") << QStringList{"upgrade", "1.bin", "--host", "127.0.0.1"} << false
                                << 1 << QByteArray("webup upgrade: webup-net");
  }
  void alone() {
    QFETCH(QStringList, args);
    QFETCH(bool, display);
    QFETCH(int, code);
    QFETCH(QByteArray, err);
    // webup is copied alone into an empty folder, and PATH holds only that folder, so neither
    // webup-gui nor webup-net can be found.
    QTemporaryDir dir;
    const QString copy = dir.filePath("webup");
    QVERIFY(QFile::copy(WEBUP_BINARY, copy));
    QProcessEnvironment env = withoutDisplay();
    env.insert("PATH", dir.path());
    // DISPLAY is set only to get past the no-display check. The row then expects webup to report
    // the missing window.
    if (display) env.insert("DISPLAY", ":98");
    const Run result = run(copy, args, env);
    QCOMPARE(result.status, QProcess::NormalExit);
    QCOMPARE(result.code, code);
    QVERIFY2(err.isEmpty() ? result.err.isEmpty() : result.err.startsWith(err), result.err);
  }
};

// The test runs under QCoreApplication: it starts no GUI, and the programs under test are separate
// processes.
QTEST_GUILESS_MAIN(ProgramsTest)
#include "programs_test.moc"
