// webup upgrade and webup device as a user runs them.
#include <QProcess>
#include <QTcpServer>
#include <QTest>

#include "net/device_emulator.h"
#include "support/run_command.h"
#include "support/temp_tree.h"
#include "support/test_image.h"

namespace {
quint16 closedPort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

// `webup device` as its own process, on a free port it reports.
struct DeviceProcess {
  QProcess process;
  quint16 port = 0;
  explicit DeviceProcess(const QStringList &extra) {
    process.start(WEBUP_BINARY, QStringList{"device", "--listen", "127.0.0.1:0", "--once"} + extra);
    if (!process.waitForReadyRead(10000)) return;
    const QByteArray line = process.readLine().trimmed();  // listening on 127.0.0.1:PORT
    port = quint16(line.mid(line.lastIndexOf(':') + 1).toUInt());
  }
  int finish() {
    if (!process.waitForFinished(10000)) return -1;
    return process.exitCode();
  }
};
}  // namespace

class UpgradeCommandTest : public QObject {
  Q_OBJECT
 private slots:
  void badUsage_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("no image") << QStringList{"upgrade", "--host", "127.0.0.1"}
                              << "exactly one IMAGE";
    QTest::newRow("no host") << QStringList{"upgrade", "1.bin"} << "--host HOST is required";
    QTest::newRow("port not a number")
        << QStringList{"upgrade", "1.bin", "--host", "h", "--port", "abc"}
        << "'abc' is not a valid integer value";
    QTest::newRow("blank after the port")
        << QStringList{"upgrade", "1.bin", "--host", "h", "--port", "1501 "}
        << "'1501 ' is not a valid integer value";
    QTest::newRow("port out of range")
        << QStringList{"upgrade", "1.bin", "--host", "h", "--port", "70000"}
        << "The port must be a number from 1 to 65535.";
    QTest::newRow("time-out not positive")
        << QStringList{"upgrade", "1.bin", "--host", "h", "--timeout", "0"} << "--timeout";
    QTest::newRow("device: bad listen")
        << QStringList{"device", "--listen", "nowhere"} << "--listen needs HOST:PORT";
    QTest::newRow("device: unknown fault")
        << QStringList{"device", "--fault", "explode"} << "unknown fault 'explode'";
  }
  void badUsage() {
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const CommandResult result = runCommandInProcess(args);
    QCOMPARE(result.code, 2);
    QVERIFY2(result.err.contains(message), qPrintable(result.err));
  }

  void help_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("mentions");
    QTest::newRow("upgrade") << "upgrade"
                             << "--timeout";
    QTest::newRow("device") << "device"
                            << "--fault";
  }
  void help() {
    QFETCH(QString, command);
    QFETCH(QString, mentions);
    const CommandResult result = runCommandInProcess({command, "--help"});
    QCOMPARE(result.code, 0);
    QVERIFY(result.out.startsWith("Usage: webup " + command));
    QVERIFY(result.out.contains(mentions));
  }

  void refusals_data() {
    QTest::addColumn<qint64>("size");  // -1: no file
    QTest::addColumn<QString>("message");
    QTest::newRow("missing image") << -1ll << "cannot read";
    QTest::newRow("too large to number its blocks")
        << 33553920ll << "Image too large to send: it must be shorter than 33,553,920 bytes.";
    QTest::newRow("nothing listening") << 1000ll << "Not Connected";
  }
  void refusals() {
    QFETCH(qint64, size);
    QFETCH(QString, message);
    TempTree tree;
    const QString image =
        size < 0 ? tree.absolute("none.bin") : tree.write("1.bin", QByteArray(size, 'w'));
    const CommandResult result = runCommandInProcess(
        {"upgrade", image, "--host", "127.0.0.1", "--port", QString::number(closedPort())});
    QCOMPARE(result.code, 1);
    QVERIFY2(result.err.contains(message), qPrintable(result.err));
  }

  // The emulator runs in this process; the command's own event loop serves it too.
  void transfers_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::newRow("complete") << "" << 0 << " Upgrade complete.\n"
                              << "Connecting\nConnected\nNot Connected\n";
    QTest::newRow("no answer") << "silent" << 1 << ""
                               << "Connecting\nConnected\n receive timeout!\nNot Connected\n";
    QTest::newRow("device closes") << "close:0" << 1 << ""
                                   << "Connecting\nConnected\nNot Connected\n receive timeout!\n";
  }
  void transfers() {
    QFETCH(QString, fault);
    QFETCH(int, code);
    QFETCH(QString, out);
    QFETCH(QString, err);
    DeviceEmulator device;
    if (!fault.isEmpty()) device.setFault(*DeviceEmulator::parseFault(fault));
    QVERIFY(device.listen(QHostAddress::LocalHost, 0));
    QByteArray received;
    connect(&device, &DeviceEmulator::transferEnded,
            [&](const DeviceEmulator::Outcome &o) { received = o.image; });
    TempTree tree;
    const QByteArray image = patternImage(1500);
    const CommandResult result =
        runCommandInProcess({"upgrade", tree.write("1.bin", image), "--host", "127.0.0.1", "--port",
                             QString::number(device.port()), "--timeout", "300"});
    QCOMPARE(result.code, code);
    QCOMPARE(result.out, out);
    QCOMPARE(result.err, err);
    if (code == 0) QTRY_VERIFY(received == image);
  }

  void emptyImageGetsNothingSent() {
    DeviceEmulator device;
    QVERIFY(device.listen(QHostAddress::LocalHost, 0));
    TempTree tree;
    const CommandResult result =
        runCommandInProcess({"upgrade", tree.write("1.bin", {}), "--host", "127.0.0.1", "--port",
                             QString::number(device.port())});
    QCOMPARE(result.code, 1);
    QVERIFY2(result.err.contains("is empty"), qPrintable(result.err));
  }

  // Both commands as processes of their own: the device saves exactly what was sent.
  void deviceCommand_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("upgradeCode");
    QTest::addColumn<int>("deviceCode");
    QTest::newRow("complete image saved") << "" << 0 << 0;
    QTest::newRow("ready in the middle, still complete") << "ready:1" << 0 << 0;
    QTest::newRow("closed after block 1: nothing saved") << "close:1" << 1 << 1;
    QTest::newRow("acked past the end: nothing saved") << "past:0" << 0 << 1;
  }
  void deviceCommand() {
    QFETCH(QString, fault);
    QFETCH(int, upgradeCode);
    QFETCH(int, deviceCode);
    TempTree tree;
    const QString saved = tree.absolute("got.bin");
    DeviceProcess device(QStringList{"--save", saved} +
                         (fault.isEmpty() ? QStringList() : QStringList{"--fault", fault}));
    QVERIFY(device.port != 0);
    const QByteArray image = patternImage(1800);
    QProcess upgrade;
    upgrade.start(WEBUP_BINARY, {"upgrade", tree.write("1.bin", image), "--host", "127.0.0.1",
                                 "--port", QString::number(device.port), "--timeout", "300"});
    QVERIFY(upgrade.waitForFinished(10000));
    QCOMPARE(upgrade.exitCode(), upgradeCode);
    QCOMPARE(device.finish(), deviceCode);
    const QByteArray report = device.process.readAll();
    if (deviceCode == 0) {
      QFile file(saved);
      QVERIFY(file.open(QIODevice::ReadOnly));
      QVERIFY(file.readAll() == image);
      QVERIFY2(report.contains("image complete: 1800 bytes"), report.constData());
    } else {
      QVERIFY(!QFile::exists(saved));
      QVERIFY2(report.contains("transfer incomplete"), report.constData());
    }
  }
};

QTEST_GUILESS_MAIN(UpgradeCommandTest)
#include "upgrade_command_test.moc"
