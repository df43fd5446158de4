// webup upgrade of a bench of devices, all emulated in this process: the command's event loop
// serves them too.
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTest>
#include <memory>
#include <vector>

#include "cli/commands/net/bench_progress.h"
#include "cli/options/fault_option.h"
#include "cli/options/hosts_file.h"
#include "net/device_emulator.h"
#include "support/layout_image.h"
#include "support/run_command.h"
#include "support/temp_tree.h"
#include "support/test_image.h"

namespace {
struct Bench {
  std::vector<std::unique_ptr<DeviceEmulator>> devices;
  QList<QByteArray> received;
  int mostOpen = 0;

  explicit Bench(int count) {
    for (int i = 0; i < count; ++i) {
      auto device = std::make_unique<DeviceEmulator>();
      // These tests are about jobs, retries and descriptors, not time: a loaded machine (the
      // sanitizer run beside other tests) must not turn a slow turn of this loop into a failure.
      device->setGreetingTime(60000);
      device->setIdleTimeout(60000);
      device->listen(QHostAddress::LocalHost, 0);
      received << QByteArray();
      QObject::connect(device.get(), &DeviceEmulator::clientConnected,
                       [this] { mostOpen = std::max(mostOpen, established()); });
      QObject::connect(device.get(), &DeviceEmulator::transferEnded,
                       [this, i](const DeviceEmulator::Outcome &o) {
                         if (o.complete) received[i] = o.image;
                       });
      devices.push_back(std::move(device));
    }
  }
  // Connections to these devices that webup holds open, as the system sees them: the client's
  // own sockets, counted each time a device takes a client (the devices' events could lag behind
  // a close). Not the devices' sockets: under load the kernel may take a closed connection's FIN
  // to the device's side after the next connection's handshake, so that side can show one more
  // for a moment although webup closed the old socket before it connected again. Nor is one
  // reading of the table a snapshot: the kernel walks it while sockets come and go, so a socket
  // closed during the walk and its successor can both be listed; the lower of two readings
  // counts what was open, and a socket held open too long shows in both.
  int established() const { return std::min(establishedOnce(), establishedOnce()); }
  int establishedOnce() const {
    QSet<QString> ports;
    for (const auto &device : devices)
      ports << QString("%1").arg(device->port(), 4, 16, QChar('0')).toUpper();
    QFile table("/proc/net/tcp");
    if (!table.open(QIODevice::ReadOnly)) qFatal("no /proc/net/tcp");
    int count = 0;
    for (const QByteArray &line : table.readAll().split('\n')) {
      const QList<QByteArray> fields = line.simplified().split(' ');
      // local address, remote address, state: 01 is established
      if (fields.size() > 3 && fields[3] == "01" && ports.contains(fields[2].split(':').value(1)))
        ++count;
    }
    return count;
  }
  QString host(int i) const { return "127.0.0.1:" + QString::number(devices[i]->port()); }
  QStringList hostArgs() const {
    QStringList args;
    for (size_t i = 0; i < devices.size(); ++i) args << "--host" << host(int(i));
    return args;
  }
};

QByteArray image() { return layoutImage(0x10000, {{"/index.htm", patternImage(5000)}}); }

// A bench of `count` devices: the first `running` sending (2,560 of 5,036 bytes), the next
// `done` complete, the rest waiting.
QList<UpgradeRollout::Device> benchOf(int count, int running, int done) {
  QList<UpgradeRollout::Device> devices(count);
  for (int i = 0; i < count; ++i) {
    UpgradeRollout::Device &d = devices[i];
    d.shown = QString("10.0.0.%1:1501").arg(i + 1, 2, 10, QChar('0'));
    d.outcome.imageBytes = 5036;
    if (i < running) {
      d.state = UpgradeRollout::Device::Running;
      d.outcome.framesSent = 6;
      d.outcome.sentBytes = 2560;
    } else if (i < running + done) {
      d.state = UpgradeRollout::Device::Done;
      d.outcome.kind = UpgradeOutcome::Complete;
    }
  }
  return devices;
}

// The table's row for a host: its words after the host.
QString row(const QString &out, const QString &host) {
  for (const QString &line : out.split('\n'))
    if (line.startsWith(host + ' ')) return line.mid(host.size()).simplified();
  return {};
}
}  // namespace

class UpgradeManyTest : public QObject {
  Q_OBJECT
 private slots:
  void twentyAtOnce() {
    Bench bench(20);
    TempTree tree;
    // An answer time no loaded sanitizer run reaches: the twenty devices share this process.
    const CommandResult r =
        runCommandAside(QStringList{"upgrade", tree.write("1.bin", image()), "--timeout", "15000"} +
                        bench.hostArgs());
    QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
    QVERIFY2(r.out.endsWith("20 of 20 devices took the whole image\n"), qPrintable(r.out));
    for (int i = 0; i < 20; ++i) {
      QVERIFY2(row(r.out, bench.host(i)).startsWith("complete 5,036 10 "), qPrintable(r.out));
      QTRY_VERIFY(bench.received[i] == image());
    }
    QVERIFY(bench.mostOpen > 1);  // they ran side by side
  }

  // A redraw never has more lines than the terminal has rows, less the cursor's, nor a line as
  // wide as the terminal.
  void progressFitsTheTerminal_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("columns");
    QTest::addColumn<QStringList>("frame");
    const QString sending = "10.0.0.%1:1501 [##########          ] 2,560 of 5,036 bytes  sending";
    QTest::newRow("all fit") << 3 << 30 << 80
                             << QStringList{sending.arg("01"), sending.arg("02"),
                                            sending.arg("03")};
    QTest::newRow("51 devices, 6 rows")
        << 51 << 6 << 80
        << QStringList{sending.arg("01"), sending.arg("02"), sending.arg("03"), sending.arg("04"),
                       "and 47 more: 1 in flight, 36 waiting, 10 done (10 complete)"};
    QTest::newRow("one row") << 51 << 1 << 80
                             << QStringList{
                                    "51 devices: 5 in flight, 36 waiting, 10 done (10 complete)"};
    QTest::newRow("narrow") << 2 << 30 << 21
                            << QStringList{"10.0.0.01:1501 [####", "10.0.0.02:1501 [####"};
  }
  void progressFitsTheTerminal() {
    QFETCH(int, count);
    QFETCH(int, rows);
    QFETCH(int, columns);
    QFETCH(QStringList, frame);
    QCOMPARE(progressFrame(benchOf(count, std::min(count, 5), 10), {rows, columns}, 14, 5036),
             frame);
  }

  void mixedBench() {
    Bench bench(4);
    bench.devices[1]->setFault(*parseFault("silent"));
    bench.devices[2]->setFault(*parseFault("close:3"));
    bench.devices[3]->setKeeper([](const QByteArray &) { return QString("another product"); });
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const QString nothing = "127.0.0.1:" + QString::number(probe.serverPort());
    probe.close();
    TempTree tree;
    const CommandResult r =
        runCommandAside(QStringList{"upgrade", tree.write("1.bin", image()), "--timeout", "3000",
                                    "--host", nothing, "--host", "nonexistent.invalid"} +
                        bench.hostArgs());
    QCOMPARE(r.code, 1);
    QVERIFY2(r.out.startsWith("HOST "), qPrintable(r.out));
    QVERIFY2(row(r.out, bench.host(0)).startsWith("complete 5,036 10 "), qPrintable(r.out));
    QVERIFY2(row(r.out, bench.host(1)).startsWith("timeout 0 0 "), qPrintable(r.out));
    QVERIFY2(row(r.out, bench.host(2)).startsWith("closed 1,536 3 "), qPrintable(r.out));
    QVERIFY2(row(r.out, bench.host(3)).startsWith("refused image 4,608 9 "), qPrintable(r.out));
    QVERIFY2(row(r.out, nothing).startsWith("refused 0 0 "), qPrintable(r.out));
    QVERIFY2(row(r.out, "nonexistent.invalid:1501").startsWith("not found 0 0 "),
             qPrintable(r.out));
    QVERIFY2(r.out.endsWith("1 of 6 devices took the whole image\n"), qPrintable(r.out));
    QTRY_VERIFY(bench.received[0] == image());
    // Without a terminal, each device has one line when it ends.
    QCOMPARE(r.err.count('\n'), 1 + 6);
  }

  // A device that takes every block and confirms not the last has refused the image.
  void refusedImageInJson() {
    Bench bench(2);
    bench.devices[1]->setKeeper([](const QByteArray &) { return QString("another product"); });
    TempTree tree;
    const CommandResult r = runCommandAside(
        QStringList{"upgrade", tree.write("1.bin", image()), "--json"} + bench.hostArgs());
    QCOMPARE(r.code, 1);
    QVERIFY2(r.out.contains("{\"host\": \"" + bench.host(1) +
                            "\", \"result\": \"refused image\", \"bytes\": 4608, "
                            "\"blocks\": 9, "),
             qPrintable(r.out));
    QVERIFY2(r.out.endsWith("], \"complete\": 1, \"failed\": 1}\n"), qPrintable(r.out));
  }

  void jobsLimitTheConnections() {
    Bench bench(8);
    for (auto &device : bench.devices) device->setAnswerDelay(2);
    TempTree tree;
    const CommandResult r = runCommandAside(
        QStringList{"upgrade", tree.write("1.bin", image()), "--jobs", "3", "--json"} +
        bench.hostArgs());
    QCOMPARE(r.code, 0);
    QCOMPARE(bench.mostOpen, 3);
    QVERIFY2(r.out.startsWith("{\"image\": {\"sha256\": \""), qPrintable(r.out));
    QVERIFY2(r.out.contains("}, \"devices\": [{\"host\": \"127.0.0.1:"), qPrintable(r.out));
    QVERIFY2(r.out.endsWith("], \"complete\": 8, \"failed\": 0}\n"), qPrintable(r.out));
  }

  // Under a limit of 64 open files, far below a socket for each of 200 devices, every device
  // still takes the image: they run as many at a time as fit, and the command says so once.
  void moreDevicesThanDescriptors() {
    Bench bench(200);
    TempTree tree;
    QByteArray hosts;
    for (int i = 0; i < 200; ++i) hosts += bench.host(i).toUtf8() + '\n';
    QProcess upgrade;
    upgrade.start(
        "prlimit",
        {"--nofile=64:64", WEBUP_BINARY, "upgrade", tree.write("1.bin", image()), "--hosts",
         tree.write("bench.txt", hosts), "--connect-timeout", "60000", "--timeout", "30000"});
    QTRY_VERIFY_WITH_TIMEOUT(upgrade.state() == QProcess::NotRunning, 120000);
    const QString out = upgrade.readAllStandardOutput(), err = upgrade.readAllStandardError();
    QCOMPARE(upgrade.exitCode(), 0);
    QVERIFY2(out.endsWith("200 of 200 devices took the whole image\n"), qPrintable(out + err));
    QCOMPARE(err.count("the limit on open files (ulimit -n) is 64;"), 1);
    QVERIFY(bench.mostOpen < 64);
    for (int i = 0; i < 200; ++i) QTRY_VERIFY(bench.received[i] == image());
  }

  void retryTurnsOneFailureIntoCompletion() {
    Bench bench(2);
    DeviceEmulator *flaky = bench.devices[1].get();
    flaky->setFault(*parseFault("close:2"));
    connect(flaky, &DeviceEmulator::transferEnded, flaky, [flaky] { flaky->setFault({}); });
    TempTree tree;
    const CommandResult r = runCommandAside(QStringList{"upgrade", tree.write("1.bin", image()),
                                                        "--retry", "2", "--retry-delay", "10"} +
                                            bench.hostArgs());
    QCOMPARE(r.code, 0);
    QVERIFY2(row(r.out, bench.host(0)).endsWith(" 1"), qPrintable(r.out));
    QVERIFY2(row(r.out, bench.host(1)).startsWith("complete 5,036 10 "), qPrintable(r.out));
    QVERIFY2(row(r.out, bench.host(1)).endsWith(" s 2"), qPrintable(r.out));
    QTRY_VERIFY(bench.received[1] == image());
  }

  void hostsFile_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("parsed");  // hosts, ports, labels and web servers, or the error
    QTest::newRow("comments, blanks and ports")
        << "# bench A\n10.0.0.1\n\n  10.0.0.2:1902  # the spare\n[fe80::1]:1501\n"
        << "10.0.0.1 10.0.0.2:1902 fe80::1:1501";
    QTest::newRow("labels and web servers")
        << "10.0.0.1 unit1\n10.0.0.2:1902\tline3-unit17   http://10.0.0.2:8083/\n10.0.0.3 0042\n"
        << "10.0.0.1|unit1 10.0.0.2:1902|line3-unit17|http://10.0.0.2:8083/ 10.0.0.3|0042";
    QTest::newRow("a web server without a label") << "10.0.0.1:1501 http://10.0.0.1:8000/\n"
                                                  << "10.0.0.1:1501||http://10.0.0.1:8000/";
    QTest::newRow("four words") << "10.0.0.1 unit1 http://10.0.0.1/ extra\n"
                                << "bench.txt:1: '10.0.0.1 unit1 http://10.0.0.1/ extra' has 4 "
                                   "words, and a line holds at most three: an address, a label "
                                   "and a web server ('extra' is past them; # starts a comment)";
    QTest::newRow("no web server after the label")
        << "10.0.0.1 unit1 10.0.0.9\n"
        << "bench.txt:1: '10.0.0.9' after the label is no web server: give http://HOST[:PORT]/";
    QTest::newRow("no port after the colon")
        << "10.0.0.1\n# x\n10.0.0.2:\n"
        << "bench.txt:3: '10.0.0.2:' has no port after the ':'";
    QTest::newRow("two on a line") << "10.0.0.1 10.0.0.2\n"
                                   << "bench.txt:1: '10.0.0.1 10.0.0.2' is more than one address";
    QTest::newRow("port out of range")
        << "a\nb:70000\n"
        << "bench.txt:2: port '70000' is not a number from 1 to 65535";
    QTest::newRow("port not a number") << "a:1x\n"
                                       << "bench.txt:1: port '1x' is not a number from 1 to 65535";
    QTest::newRow("nothing in it") << "# empty\n\n"
                                   << "bench.txt: no devices in it";
    QTest::newRow("every bad line, a few, then a count")
        << "a:1x\nok\nb:\nc 10.0.0.4\ne:0\nf:99999\n"
        << "bench.txt:1: port '1x' is not a number from 1 to 65535; bench.txt:3: 'b:' has no "
           "port after the ':'; bench.txt:4: 'c 10.0.0.4' is more than one address; write one a "
           "line; "
           "and 2 more lines";
  }
  void hostsFile() {
    QFETCH(QString, text);
    QFETCH(QString, parsed);
    const auto hosts = parseHostsFile(text, "bench.txt");
    QStringList got;
    if (hosts)
      for (const HostsFileEntry &h : *hosts)
        got << QStringList{h.address.host + (h.address.port ? ":" + *h.address.port : QString()),
                           h.label, h.webUrl}
                   .join('|')
                   .remove(QRegularExpression("\\|+$"));
    QCOMPARE(hosts ? got.join(' ') : hosts.reason().left(parsed.size()), parsed);
  }

  // The same device twice would take two upgrades at once: bad usage, naming both places.
  void aDeviceNamedTwiceIsRefused_data() {
    QTest::addColumn<QStringList>("hosts");  // "@" is the first device
    QTest::addColumn<QString>("file");       // bench.txt, when not empty
    QTest::addColumn<QString>("err");
    QTest::newRow("--host twice") << QStringList{"@", "@"} << QString()
                                  << "@ is named twice, by --host @ and by --host @";
    QTest::newRow("--host and the file") << QStringList{"@"} << "# bench\n@\n"
                                         << "@ is named twice, by --host @ and by #/bench.txt:2";
    QTest::newRow("twice in the file") << QStringList{} << "@\n\n@\n"
                                       << "@ is named twice, by #/bench.txt:1 and by #/bench.txt:3";
    QTest::newRow("the same host and port, typed apart")
        << QStringList{"LOCALHOST:1501", "localhost"} << QString()
        << "localhost:1501 is named twice, by --host LOCALHOST:1501 and by --host localhost";
  }
  void aDeviceNamedTwiceIsRefused() {
    QFETCH(QStringList, hosts);
    QFETCH(QString, file);
    QFETCH(QString, err);
    Bench bench(1);
    TempTree tree;
    QStringList args{"upgrade", tree.write("1.bin", image())};
    for (const QString &host : hosts) args << "--host" << QString(host).replace("@", bench.host(0));
    if (!file.isEmpty())
      args << "--hosts" << tree.write("bench.txt", file.replace("@", bench.host(0)).toUtf8());
    const CommandResult r = runCommandAside(args);
    QCOMPARE(r.code, 2);
    QVERIFY2(r.err.startsWith(
                 "webup upgrade: " + err.replace("@", bench.host(0)).replace("#", tree.path()) +
                 "; a device takes one upgrade at a time: name it once\n"),
             qPrintable(r.err));
    QCOMPARE(r.out, QString());
    QCOMPARE(bench.mostOpen, 0);  // nothing was sent
  }

  // One device however it is spelt: the port after it is read, the address after lookup.
  void spellingsOfOneDevice_data() {
    QTest::addColumn<QString>("spelling");  // %p the device's port, %x it in hexadecimal
    QTest::addColumn<QString>("shown");     // how the refusal names it; empty: another device
    QTest::newRow("hexadecimal port") << "127.0.0.1:0x%x"
                                      << "127.0.0.1:%p";
    QTest::newRow("port after $") << "127.0.0.1:$%X"
                                  << "127.0.0.1:%p";
    QTest::newRow("localhost") << "localhost:%p"
                               << "localhost:%p";
    QTest::newRow("LOCALHOST") << "LOCALHOST:%p"
                               << "LOCALHOST:%p";
    QTest::newRow("two parts") << "127.1:%p"
                               << "127.1:%p";
    QTest::newRow("one number") << "2130706433:%p"
                                << "2130706433:%p";
    QTest::newRow("hexadecimal parts") << "0x7f.1:%p"
                                       << "0x7f.1:%p";
    QTest::newRow("a leading zero") << "127.0.0.01:%p"
                                    << "127.0.0.01:%p";
    QTest::newRow("mapped into IPv6") << "[::ffff:127.0.0.1]:%p"
                                      << "[::ffff:127.0.0.1]:%p";
    QTest::newRow("IPv6 loopback is another") << "[::1]:%p"
                                              << "";
    QTest::newRow("another port is another") << "127.0.0.1:1"
                                             << "";
  }
  void spellingsOfOneDevice() {
    QFETCH(QString, spelling);
    QFETCH(QString, shown);
    Bench bench(1);
    const int port = bench.devices[0]->port();
    const auto place = [port](QString text) {
      return text.replace("%p", QString::number(port))
          .replace("%x", QString::number(port, 16))
          .replace("%X", QString::number(port, 16).toUpper());
    };
    spelling = place(spelling);
    shown = place(shown);
    const QString first = bench.host(0);
    TempTree tree;
    const QString path = tree.write("1.bin", image());
    const QString file = tree.write("bench.txt", (first + "\n\n" + spelling + "\n").toUtf8());
    const QString twice =
        "; a device takes one upgrade at a time: name it once\nTry 'webup upgrade --help'.\n";
    const auto said = [&](const QString &a, const QString &b) {
      return "webup upgrade: " +
             (shown == first ? first + " is named twice, by " + a + " and by " + b
                             : first + " and " + shown + " are one device (" + first +
                                   "), named by " + a + " and by " + b) +
             twice;
    };
    const CommandResult listed =
        runCommandAside({"upgrade", path, "--hosts", file, "--timeout", "300"});
    const CommandResult named =
        runCommandAside({"upgrade", path, "--host", first, "--host", spelling, "--timeout", "300"});
    if (shown.isEmpty()) {
      QVERIFY2(listed.code == 1 && named.code == 1, qPrintable(listed.err + named.err));
      return;
    }
    QCOMPARE(listed.code, 2);
    QCOMPARE(listed.err, said(file + ":1", file + ":3"));
    QCOMPARE(named.code, 2);
    QCOMPARE(named.err, said("--host " + first, "--host " + spelling));
    QCOMPARE(bench.mostOpen, 0);  // nothing was sent
  }

  void hostsFileThroughTheCommand() {
    Bench bench(2);
    TempTree tree;
    const QString list = tree.write(
        "bench.txt", ("# two devices\n" + bench.host(0) + "\n" + bench.host(1) + "\n").toUtf8());
    const CommandResult r =
        runCommandAside({"upgrade", tree.write("1.bin", image()), "--hosts", list});
    QCOMPARE(r.code, 0);
    QVERIFY2(r.out.endsWith("2 of 2 devices took the whole image\n"), qPrintable(r.out));
    const CommandResult bad = runCommandAside(
        {"upgrade", tree.write("1.bin", image()), "--hosts", tree.write("bad.txt", "a:\n")});
    QCOMPARE(bad.code, 2);
    QVERIFY2(bad.err.startsWith("webup upgrade: --hosts: " + tree.absolute("bad.txt") + ":1: "),
             qPrintable(bad.err));
  }
};

QTEST_GUILESS_MAIN(UpgradeManyTest)
#include "upgrade_many_test.moc"
