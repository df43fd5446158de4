// webup device --count N --http: each device's own web server, serving its own last image.
#include <sched.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QDir>
#include <QProcess>
#include <QTcpServer>
#include <QTest>
#include <csignal>
#include <memory>
#include <vector>

#include "support/free_ports.h"
#include "support/http_fetch.h"
#include "support/layout_image.h"
#include "support/process_lines.h"
#include "support/temp_tree.h"

namespace {
QString local(int port) { return "127.0.0.1:" + QString::number(port); }

// Runs `webup device` as a child that the kernel kills if the test dies. It reads the child's
// output lines through the shared helpers, bound to this process.
struct Bench {
  QProcess process;
  explicit Bench(const QStringList &args) {
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    process.start(WEBUP_BINARY, QStringList{"device"} + args);
  }
  ~Bench() {
    process.kill();
    process.waitForFinished();
  }
  QByteArray nextLine() { return ::nextLine(process); }
  QByteArray lineStarting(const QByteArray &prefix) { return ::lineStarting(process, prefix); }
};

// Runs `webup upgrade` against one device port and returns its exit code. The wait lasts up to
// 30000 ms until the client stops, and its own result is dropped; only the exit code is checked.
int upgrade(const QString &image, int port) {
  QProcess client;
  client.start(WEBUP_BINARY,
               {"upgrade", image, "--host", "127.0.0.1", "--port", QString::number(port)});
  (void)QTest::qWaitFor([&] { return client.state() == QProcess::NotRunning; }, 30000);
  return client.exitCode();
}

// The root URL with its trailing slash, which is the form the bench prints for each device.
QString url(int port) { return QStringLiteral("http://127.0.0.1:%1/").arg(port); }
}  // namespace

class DeviceHttpFacesTest : public QObject {
  Q_OBJECT
 private slots:
  // Six ports: devices at base to base+2, web servers at base+3 to base+5. Web port http+i belongs
  // to device base+i.
  void servesEachDeviceItsOwnImage() {
    const int base = freePorts(6), http = base + 3;
    QVERIFY(base != 0);
    TempTree tree;
    Bench bench({"--listen", local(base), "--count", "3", "--http", local(http)});
    QCOMPARE(bench.lineStarting("listening"),
             QStringLiteral("listening on 127.0.0.1, ports %1-%2 (3 devices)")
                 .arg(base)
                 .arg(base + 2)
                 .toUtf8());
    // After the listening line there is one line per device, in port order. Each ends in that
    // device's own URL.
    for (int i = 0; i < 3; ++i) QCOMPARE(bench.nextLine().split(' ').last(), url(http + i));
    // A web server that has had no image yet answers 503.
    for (int i = 0; i < 3; ++i) QCOMPARE(fetch(url(http + i)).status, 503);  // nothing yet

    // Out of order, so that "the last image to arrive" is nobody's but device 1's.
    for (const int i : {2, 0, 1}) {
      const QByteArray page = "device " + QByteArray::number(i);
      const QString image =
          tree.write(QString::number(i) + ".bin",
                     layoutImage(0x10000, {{"/index.htm", page}, {"/only" + page.right(1), page}}));
      QCOMPARE(upgrade(image, base + i), 0);
      // Waiting for this device's "serving it at" line means its upgrade has been taken before the
      // next device is flashed.
      QCOMPARE(bench.lineStarting(QByteArray::number(base + i) + ": serving it at "),
               QStringLiteral("%1: serving it at %2").arg(base + i).arg(url(http + i)).toUtf8());
    }
    for (int i = 0; i < 3; ++i) {
      const QByteArray page = "device " + QByteArray::number(i);
      // Each web port serves its own device's index page. Of the three "only" files it finds only
      // its own: web port http+1 gives 200 for only1 and 404 for only0 and only2.
      QCOMPARE(fetch(url(http + i)).body, page);
      for (int other = 0; other < 3; ++other)
        QCOMPARE(fetch(url(http + i) + "only" + QString::number(other)).status,
                 other == i ? 200 : 404);
    }
  }

  // Three bench sizes give three ways of saying the ports. One device gets a single address line.
  // Two devices get the range plus one line each. Eleven devices get the range plus one summary
  // line from the first device to the last.
  void sayWhichPortServesWhichDevice_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("lines");  // DEVICE for the first device's port, HTTP for the web's
    QTest::newRow("one") << 1 << "listening on 127.0.0.1:DEVICE\nserving http://127.0.0.1:HTTP/\n";
    QTest::newRow("a few, a line each")
        << 2
        << "listening on 127.0.0.1, ports DEVICE-DEVICE+1 (2 devices)\n"
           "DEVICE: serving http://127.0.0.1:HTTP/\n"
           "DEVICE+1: serving http://127.0.0.1:HTTP+1/\n";
    QTest::newRow("many, one line")
        << 11
        << "listening on 127.0.0.1, ports DEVICE-DEVICE+10 (11 devices)\n"
           "serving each device on a port of its own, in order: DEVICE at "
           "http://127.0.0.1:HTTP/ to DEVICE+10 at http://127.0.0.1:HTTP+10/\n";
  }
  // Devices take 2*count ports: devices from base and web servers from base+count. The
  // placeholders in the expected text are then swapped for real port numbers.
  void sayWhichPortServesWhichDevice() {
    QFETCH(int, count);
    QFETCH(QString, lines);
    const int base = freePorts(2 * count), http = base + count;
    QVERIFY(base != 0);
    // "+10" has to be replaced before "+1", and "+1" before the bare name. With base 40000,
    // replacing "DEVICE+1" first would turn "DEVICE+10" into "400010". Replacing "DEVICE" first
    // would leave "40000+10".
    for (const auto &[name, port] : {std::pair{"DEVICE", base}, {"HTTP", http}}) {
      lines.replace(QString(name) + "+10", QString::number(port + 10));
      lines.replace(QString(name) + "+1", QString::number(port + 1));
      lines.replace(name, QString::number(port));
    }
    Bench bench(
        {"--listen", local(base), "--count", QString::number(count), "--http", local(http)});
    QString said;
    // Reads as many lines as the expected text has newlines, then compares the whole text at once.
    for (qsizetype i = 0; i < lines.count('\n'); ++i) said += bench.nextLine() + '\n';
    QCOMPARE(said, lines);
  }

  // With 3 devices the web ports run from the first one to the first plus 2. Starting at 65534
  // would need 65536, so 65533 is the highest start allowed. Port 0 is refused because each device
  // needs a port of its own. Usage errors exit 2, and a port that cannot be had exits 1.
  void refusesPortsItCannotHave_data() {
    QTest::addColumn<QString>("http");  // with 3 devices from a free port
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("code");  // bad usage, or a port someone else holds
    const QString tryHelp = "Try 'webup device --help'.\n";
    QTest::newRow("past the last port")
        << "127.0.0.1:65534"
        << "webup device: --count 3 needs a first port from 1 to 65533 in --http: the last "
           "device's would be port 65536\n" +
               tryHelp
        << 2;
    QTest::newRow("port 0")
        << "127.0.0.1:0"
        << "webup device: --count 3 needs a first port from 1 to 65533 in --http: port 0 would "
           "pick one port, and each device needs its own\n" +
               tryHelp
        << 2;
    QTest::newRow("one taken") << "TAKEN"
                               << "webup device: --http: cannot listen on http://127.0.0.1:PORT/: "
                                  "Address already in use\n"
                               << 1;
  }
  // For "TAKEN", web ports start at base+3, so the test's own listener on base+4 blocks the second
  // device's web server. The expected error then names that port.
  void refusesPortsItCannotHave() {
    QFETCH(QString, http);
    QFETCH(QString, error);
    QFETCH(int, code);
    const int base = freePorts(6);
    QVERIFY(base != 0);
    QTcpServer taken;  // the second device's web port, held by someone else
    if (http == "TAKEN") {
      QVERIFY(taken.listen(QHostAddress::LocalHost, quint16(base + 4)));
      http = local(base + 3);
      error.replace("PORT", QString::number(base + 4));
    }
    QProcess process;
    process.start(WEBUP_BINARY,
                  {"device", "--listen", local(base), "--count", "3", "--http", http});
    // Waits up to 20000 ms. Each row expects the bench to exit on its own.
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.readAllStandardError(), error.toUtf8());
    QCOMPARE(process.exitCode(), code);
    QCOMPARE(process.readAllStandardOutput(), QByteArray());  // no device listened
  }

  // A bench that cannot have a descriptor for each device and its web server is refused before
  // any of them listens, rather than failing when its clients come.
  void refusesABenchBeyondItsDescriptors() {
    // 400 ports: 200 for the devices and 200 for their web servers, starting at base+200.
    const int base = freePorts(400);
    QVERIFY(base != 0);
    QProcess process;
    // The shell lowers the open-file limit to 256 and then execs the binary. The binary arrives as
    // $0, the argument after the -c script, so the limit applies to webup itself.
    process.start("/bin/sh", {"-c",
                              QStringLiteral("ulimit -n 256 && exec \"$0\" device --listen "
                                             "%1 --count 200 --http %2")
                                  .arg(local(base), local(base + 200)),
                              WEBUP_BINARY});
    QVERIFY(process.waitForFinished(20000));
    const QByteArray err = process.readAllStandardError();
    // Only the start and the end of the message are fixed; the number between them is not checked.
    QVERIFY2(err.startsWith("webup device: --http: 200 devices with a web server each need 1,600 "
                            "open files, and this process may open "),
             err.constData());
    QVERIFY2(err.endsWith("(its limit is 256: ulimit -n); run fewer devices\n"), err.constData());
    QCOMPARE(process.exitCode(), 1);
    QCOMPARE(process.readAllStandardOutput(), QByteArray());
  }
  // Every device's web server runs on a loop shared by many, one per core the emulator may use,
  // never a thread each: confined to one core, 60 devices and their servers run on two threads.
  void runsTheWebServersOnItsLoops() {
    const int count = 60;
    const int base = freePorts(2 * count), http = base + count;
    QVERIFY(base != 0);
    QProcess process;
    // Besides the death signal, the child is pinned to CPU 0 before exec, so the emulator sees a
    // single core to use.
    process.setChildProcessModifier([] {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(0, &one);
      ::sched_setaffinity(0, sizeof one, &one);
    });
    process.start(WEBUP_BINARY, {"device", "--listen", local(base), "--count",
                                 QString::number(count), "--http", local(http)});
    // With 60 devices the summary line is printed, and it ends in the last device's URL. The
    // threads are counted only after this line.
    QVERIFY(lineStarting(process, "serving each device").endsWith(url(http + count - 1).toUtf8()));
    // Each folder under /proc/PID/task is one thread of the emulator.
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(process.processId()));
    const qsizetype threads = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
    QVERIFY2(threads <= 2, qPrintable(QString::number(threads) + " threads"));
    // The first, middle and last web servers all answer 503, showing that the servers on the
    // shared loops respond.
    for (const int i : {0, count / 2, count - 1}) QCOMPARE(fetch(url(http + i)).status, 503);
    process.kill();
    process.waitForFinished();
  }
};

QTEST_GUILESS_MAIN(DeviceHttpFacesTest)
#include "device_http_faces_test.moc"
