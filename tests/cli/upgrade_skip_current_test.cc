// webup upgrade --skip-current against a bench of emulated devices, each at an address of its
// own with its own web server, as a bench in the field is: the command's event loop serves the
// devices, their web servers run on threads of their own.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTest>
#include <memory>
#include <vector>

#include "core/image_site.h"
#include "net/device_emulator.h"
#include "net/image_http_server.h"
#include "support/manifest_image.h"
#include "support/run_command.h"
#include "support/temp_tree.h"

namespace {
// The start address of every image here; the plan line prints it as 00010000.
const quint32 kStart = 0x10000;
// The manifest image, version 2.0.0, that every test sends; olderImage differs in version and
// page, and plainImage has no manifest.
QByteArray sentImage() {
  return manifestImage({{"/index.htm", "<p>two</p>"}}, kStart, {"2.0.0", "acme-x1"});
}
QByteArray olderImage() {
  return manifestImage({{"/index.htm", "<p>one</p>"}}, kStart, {"1.0.0", "acme-x1"});
}
QByteArray plainImage() { return layoutImage(kStart, {{"/index.htm", "<p>plain</p>"}}); }

// Four devices on 127.0.0.2 to .5, their web servers all on one port: the first serves the image
// about to be sent, the second an older one, the third has no web server, the fourth an image
// without a manifest.
struct Bench {
  // Index i is device i; web holds only the three servers made, so its indices do not match the
  // devices'.
  std::vector<std::unique_ptr<DeviceEmulator>> devices;
  std::vector<std::unique_ptr<ImageHttpServer>> web;
  // Counted from clientConnected; 0 for a current device shows nothing was sent to it.
  QList<int> transfers;  // connections each device took
  // The image of each device's last complete transfer, empty until one ends.
  QList<QByteArray> received;
  quint16 webPort = 0;

  // webPort starts at 0, so the first web server takes a free port and each later one listens on
  // that same port at its own address; the device without a site keeps its index because the
  // continue comes after its push.
  Bench() {
    const QList<std::optional<QByteArray>> serves = {sentImage(), olderImage(), std::nullopt,
                                                     plainImage()};
    for (int i = 0; i < serves.size(); ++i) {
      auto device = std::make_unique<DeviceEmulator>();
      device->listen(address(i), 0);
      transfers << 0;
      received << QByteArray();
      QObject::connect(device.get(), &DeviceEmulator::clientConnected,
                       [this, i] { ++transfers[i]; });
      QObject::connect(device.get(), &DeviceEmulator::transferEnded,
                       [this, i](const DeviceEmulator::Outcome &o) {
                         if (o.complete) received[i] = o.image;
                       });
      devices.push_back(std::move(device));
      if (!serves[i]) continue;
      auto server = std::make_unique<ImageHttpServer>();
      server->listen(address(i), webPort);
      webPort = server->port();
      server->setSite(std::make_shared<const ImageSite>(*serves[i], NameEncoding::Gbk));
      web.push_back(std::move(server));
    }
  }
  static QHostAddress address(int i) { return QHostAddress(QString("127.0.0.%1").arg(i + 2)); }
  QString host(int i) const {
    return address(i).toString() + ':' + QString::number(devices[size_t(i)]->port());
  }
  // All web servers share webPort, so one template with {host} reaches each device's own server
  // once {host} becomes that device's address.
  QStringList args(const QString &image) const {
    QStringList args{"upgrade",        image,
                     "--timeout",      "3000",
                     "--skip-current", "http://{host}:" + QString::number(webPort) + "/"};
    for (size_t i = 0; i < devices.size(); ++i) args << "--host" << host(int(i));
    return args;
  }
};

// Each host's result word, as the table, --json or --events says it.
QMap<QString, QString> results(const QString &form, const QString &out) {
  // Table: the header line is skipped and columns split on runs of two or more spaces; the summary
  // line splits to one word and is dropped by the size test.
  QMap<QString, QString> found;
  if (form == "table") {
    for (const QString &line : out.split('\n').mid(1)) {
      const QStringList words = line.split(QRegularExpression("  +"), Qt::SkipEmptyParts);
      if (words.size() > 2) found[words[0]] = words[1];
    }
    return found;
  }
  // json and events output is read line by line; a line that is not JSON parses to an empty object
  // and adds nothing.
  for (const QString &line : out.split('\n', Qt::SkipEmptyParts)) {
    const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
    if (form == "json")
      for (const QJsonValue &d : object["devices"].toArray())
        found[d["host"].toString()] = d["result"].toString();
    else if (object["event"] == "ended")
      found[object["device"].toString()] = object["result"].toString();
  }
  return found;
}

// Every event of that name, in the order printed.
QList<QJsonObject> eventsNamed(const QString &out, const QString &name) {
  QList<QJsonObject> events;
  for (const QString &line : out.split('\n', Qt::SkipEmptyParts)) {
    const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
    if (object["event"] == name) events << object;
  }
  return events;
}
}  // namespace

// Each slot runs webup upgrade with runCommandAside against a Bench or a device of its own.
class UpgradeSkipCurrentTest : public QObject {
  Q_OBJECT
 private slots:
  // Only the device that serves this very manifest is skipped; the others take the image.
  void onlyTheCurrentAreSkipped_data() {
    QTest::addColumn<QString>("form");
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<QString>("summary");
    QTest::newRow("table") << "table" << QStringList()
                           << "3 of 4 devices took the whole image, 1 was current\n";
    // The json table closes with 3 complete, 1 current, 0 failed.
    QTest::newRow("json") << "json" << QStringList{"--json"}
                          << "], \"complete\": 3, \"current\": 1, \"failed\": 0}\n";
    // Events have no summary; endsWith("") always holds.
    QTest::newRow("events") << "events" << QStringList{"--events"} << "";
  }
  void onlyTheCurrentAreSkipped() {
    QFETCH(QString, form);
    QFETCH(QStringList, extra);
    QFETCH(QString, summary);
    Bench bench;
    TempTree tree;
    const CommandResult r = runCommandAside(bench.args(tree.write("2.bin", sentImage())) + extra);
    QCOMPARE(r.code, 0);
    QVERIFY2(r.out.endsWith(summary), qPrintable(r.out));
    const QMap<QString, QString> expected{{bench.host(0), "current"},
                                          {bench.host(1), "complete"},
                                          {bench.host(2), "complete"},
                                          {bench.host(3), "complete"}};
    QCOMPARE(results(form, r.out), expected);
    QVERIFY2(r.err.contains("webup upgrade: note: 1 of 4 devices already serve this image"),
             qPrintable(r.err));
    // The current device was never connected; the others' images arrive when their transfers end,
    // which QTRY_COMPARE waits for while processing events.
    QCOMPARE(bench.transfers[0], 0);
    for (int i = 1; i < 4; ++i) QTRY_COMPARE(bench.received[i], sentImage());
    // A current device's row shows zero in its counts and 0.00 s.
    if (form == "table")
      QVERIFY2(r.out.contains(QRegularExpression(QRegularExpression::escape(bench.host(0)) +
                                                 " +current +0 +0 +0.00 s +0\n")),
               qPrintable(r.out));
  }

  // The stream says why each device is current or not, and a current one's end.
  void eventsSayWhy() {
    Bench bench;
    TempTree tree;
    const CommandResult r =
        runCommandAside(bench.args(tree.write("2.bin", sentImage())) + QStringList{"--events"});
    QCOMPARE(r.code, 0);
    // The plan event carries the sent image's version.
    QCOMPARE(eventsNamed(r.out, "plan").value(0)["version"].toString(), QString("2.0.0"));
    QMap<QString, QString> why;
    for (const QJsonObject &checked : eventsNamed(r.out, "checked")) {
      why[checked["device"].toString()] = checked["reason"].toString();
      // Only device 0 serves the same manifest; each checked URL is the device's address with
      // webPort and /webimg.json appended.
      QCOMPARE(checked["current"].toBool(), checked["device"] == bench.host(0));
      QCOMPARE(checked["url"].toString(),
               "http://" + checked["device"].toString().section(':', 0, 0) + ':' +
                   QString::number(bench.webPort) + "/webimg.json");
    }
    QCOMPARE(why.size(), 4);
    // Device 2 has no web server, so only the start of its reason is fixed; device 3's serves an
    // image without a manifest, hence the 404.
    QCOMPARE(why[bench.host(0)], QString("serves this image's /webimg.json"));
    QCOMPARE(why[bench.host(1)], QString("serves another /webimg.json"));
    QVERIFY2(why[bench.host(2)].startsWith("no answer: "), qPrintable(why[bench.host(2)]));
    QCOMPARE(why[bench.host(3)], QString("answers 404 for /webimg.json"));
    // A current device ends with outcome current, ok true and no attempts.
    for (const QJsonObject &ended : eventsNamed(r.out, "ended")) {
      if (ended["device"] != bench.host(0)) continue;
      QCOMPARE(ended["outcome"].toString(), QString("current"));
      QCOMPARE(ended["ok"].toBool(), true);
      QCOMPARE(ended["attempts"].toInt(), 0);
    }
  }

  // One device is a bench of one: the same rule.
  void oneDevice_data() {
    QTest::addColumn<int>("device");
    QTest::addColumn<QString>("said");
    // For device 0 the line names the host first; for the others it just begins "sent ".
    QTest::newRow("current") << 0
                             << " already serves this image (the same /webimg.json): "
                                "nothing sent\n";
    QTest::newRow("older") << 1 << "sent ";
    QTest::newRow("no web server") << 2 << "sent ";
    QTest::newRow("no manifest") << 3 << "sent ";
  }
  // One device may be given a template with its literal address and no {host}, unlike the two-host
  // case in badUsage.
  void oneDevice() {
    QFETCH(int, device);
    QFETCH(QString, said);
    Bench bench;
    TempTree tree;
    const QString path = tree.write("2.bin", sentImage());
    const CommandResult r = runCommandAside(
        {"upgrade", path, "--host", bench.host(device), "--skip-current",
         "http://" + Bench::address(device).toString() + ":" + QString::number(bench.webPort)});
    QCOMPARE(r.code, 0);
    // The exact plan line: path, size of sentImage, start from kStart, version and the one host.
    const QString plan = "sending " + path + ": 2 files, " + QString::number(sentImage().size()) +
                         " bytes in 1 block, laid out for 00010000, version 2.0.0, to " +
                         bench.host(device) + "\n";
    QVERIFY2(r.out.startsWith(plan), qPrintable(r.out));
    const QString rest = r.out.mid(plan.size());
    QVERIFY2(rest.startsWith(device == 0 ? bench.host(0) + said : said), qPrintable(rest));
    // Current device: no connection; any other: exactly one.
    QCOMPARE(bench.transfers[device], device == 0 ? 0 : 1);
  }

  // A web server that takes the request and never answers holds the device back no longer than
  // the answer time: it is upgraded.
  void silentWebServer() {
    DeviceEmulator device;
    const QHostAddress address("127.0.0.6");
    device.listen(address, 0);
    QTcpServer web;
    QVERIFY(web.listen(address, 0));
    TempTree tree;
    const CommandResult r = runCommandAside(
        {"upgrade", tree.write("2.bin", sentImage()), "--host",
         address.toString() + ':' + QString::number(device.port()), "--timeout", "300", "--events",
         "--skip-current", "http://{host}:" + QString::number(web.serverPort())});
    QCOMPARE(r.code, 0);
    const QJsonObject checked = eventsNamed(r.out, "checked").value(0);
    QCOMPARE(checked["current"].toBool(), false);
    // With --timeout 300 the check gives up after 300 ms, so the device is not current and is
    // upgraded.
    QCOMPARE(checked["reason"].toString(), QString("no whole answer within 300 ms"));
    QCOMPARE(eventsNamed(r.out, "ended").value(0)["result"].toString(), QString("complete"));
  }

  // A current device is left as it is and needs no verify; one sent the image is verified (here
  // its web server goes on serving the older image: not done).
  void currentNeedsNoVerify() {
    // Device 0 is current; device 1's web server keeps serving the older image after the transfer,
    // as this bench sets no keeper, so its verify fails and the run exits 1.
    Bench bench;
    TempTree tree;
    const CommandResult r = runCommandAside(
        {"upgrade", tree.write("2.bin", sentImage()), "--host", bench.host(0), "--host",
         bench.host(1), "--skip-current", "http://{host}:" + QString::number(bench.webPort),
         "--then-verify", "http://{host}:" + QString::number(bench.webPort)});
    QCOMPARE(r.code, 1);
    // Only device 1 was connected; devices 2 and 3 were not named.
    QCOMPARE(bench.transfers, QList<int>({0, 1, 0, 0}));
    // The current row's verify column is "-"; device 1's says failed.
    QVERIFY2(r.out.contains(QRegularExpression(QRegularExpression::escape(bench.host(0)) +
                                               " +current +0 +0 +0.00 s +0  -\n")),
             qPrintable(r.out));
    QVERIFY2(r.out.contains(QRegularExpression(QRegularExpression::escape(bench.host(1)) +
                                               " +complete .* 1  failed\n")),
             qPrintable(r.out));
    // Counts only the two named devices.
    QVERIFY2(r.out.endsWith("1 of 2 devices took the whole image, 0 served it as sent, 1 was "
                            "current\n"),
             qPrintable(r.out));
  }

  // Each row is a usage error, status 2, its message checked as a substring of stderr.
  void badUsage_data() {
    QTest::addColumn<bool>("manifest");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    const QStringList two{"--host", "10.0.0.1", "--host", "10.0.0.2"};
    // For more than one device a template without {host} would ask one address for all, so it is
    // refused.
    QTest::newRow("no {host} for many")
        << true << two + QStringList{"--skip-current", "http://10.0.0.9/"}
        << "--skip-current: 'http://10.0.0.9/' names no {host}: every device would be asked at "
           "one address; give http://{host}/ or the like\n";
    // Only the "--skip-current: " prefix of the message is fixed.
    QTest::newRow("not http") << true << two + QStringList{"--skip-current", "ftp://{host}/"}
                              << "--skip-current: ";
    // An image without a manifest is refused for --skip-current even with one device.
    QTest::newRow("an image without a manifest")
        << false << QStringList{"--host", "10.0.0.1", "--skip-current", "http://{host}/"}
        << "holds none: pack it with --manifest (or --version)\n";
  }
  void badUsage() {
    QFETCH(bool, manifest);
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    TempTree tree;
    const QString path = tree.write("1.bin", manifest ? sentImage() : plainImage());
    const CommandResult r = runCommandAside(QStringList{"upgrade", path} + args);
    QCOMPARE(r.code, 2);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
  }
};

QTEST_MAIN(UpgradeSkipCurrentTest)
#include "upgrade_skip_current_test.moc"
