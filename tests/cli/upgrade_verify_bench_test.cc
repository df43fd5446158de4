// webup upgrade --then-verify on a bench of emulated devices, each at an address of its own with
// its own web server that serves what the device last kept: the command's event loop serves the
// devices, their web servers run on threads of their own.
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>
#include <memory>
#include <vector>

#include "core/image_site.h"
#include "net/device_emulator.h"
#include "net/image_http_server.h"
#include "support/layout_image.h"
#include "support/run_command.h"
#include "support/temp_tree.h"
#include "support/test_image.h"

namespace {
const quint32 kStart = 0x10000;
QByteArray newImage() {
  return layoutImage(kStart, {{"/index.htm", patternImage(5000)}, {"/a.txt", "two"}});
}
QByteArray oldImage() {
  return layoutImage(kStart, {{"/index.htm", patternImage(5000, 1)}, {"/a.txt", "one"}});
}

// Four devices on 127.0.0.2 to .5, their web servers all on one port, each serving an old image
// at first: unit0 keeps what it is sent; unit1 keeps it and goes on serving the old image;
// unit2 refuses every transfer; unit3 closes the connection during its first transfer.
struct Bench {
  enum Kind { Good, StaysOld, Refuses, FailsOnce };
  std::vector<std::unique_ptr<DeviceEmulator>> devices;
  std::vector<std::unique_ptr<ImageHttpServer>> web;
  quint16 webPort = 0;
  std::vector<int> connections;  // each device's

  Bench() {
    for (const Kind kind : {Good, StaysOld, Refuses, FailsOnce}) {
      const int i = int(devices.size());
      auto server = std::make_unique<ImageHttpServer>();
      server->listen(address(i), webPort);
      webPort = server->port();
      server->setSite(std::make_shared<const ImageSite>(oldImage(), NameEncoding::Gbk));
      auto device = std::make_unique<DeviceEmulator>();
      // About pages and retries, not time: a slow turn of a loaded machine is no failure.
      device->setGreetingTime(60000);
      device->setIdleTimeout(60000);
      device->listen(address(i), 0);
      device->setKeeper([kind, site = server.get()](const QByteArray &image) {
        if (kind == Refuses) return std::optional<QString>("not for this device");
        if (kind != StaysOld)
          site->setSite(std::make_shared<const ImageSite>(image, NameEncoding::Gbk));
        return std::optional<QString>();
      });
      if (kind == FailsOnce) {
        DeviceEmulator *flaky = device.get();
        flaky->setFault(DeviceFault{DeviceFault::CloseAfter, 2});
        QObject::connect(flaky, &DeviceEmulator::transferEnded, flaky,
                         [flaky] { flaky->setFault({}); });
      }
      connections.push_back(0);
      QObject::connect(device.get(), &DeviceEmulator::clientConnected,
                       [this, i] { ++connections[size_t(i)]; });
      devices.push_back(std::move(device));
      web.push_back(std::move(server));
    }
  }
  static QHostAddress address(int i) { return QHostAddress(QString("127.0.0.%1").arg(i + 2)); }
  QString host(int i) const {
    return address(i).toString() + ':' + QString::number(devices[size_t(i)]->port());
  }
  QString webUrl(int i) const {
    return "http://" + address(i).toString() + ':' + QString::number(webPort) + '/';
  }
  // Each device with its label, and its web server when `urls`.
  QByteArray hostsFile(bool urls) const {
    QString text = "# the bench\n";
    for (int i = 0; i < int(devices.size()); ++i)
      text += host(i) + " unit" + QString::number(i) + (urls ? ' ' + webUrl(i) : QString()) + '\n';
    return text.toUtf8();
  }
};

QList<QJsonObject> jsonLines(const QString &out) {
  QList<QJsonObject> objects;
  for (const QString &line : out.split('\n', Qt::SkipEmptyParts))
    objects << QJsonDocument::fromJson(line.toUtf8()).object();
  return objects;
}

// Each host's "LABEL RESULT ATTEMPTS VERIFY", as the table, --json or --events says it.
QMap<QString, QString> outcomes(const QString &form, const QString &out, const QString &err) {
  QMap<QString, QString> found;
  if (form == "table") {
    for (const QString &line : out.split('\n').mid(1)) {
      const QStringList w = line.split(QRegularExpression("  +"), Qt::SkipEmptyParts);
      if (w.size() == 8) found[w[0]] = QStringList{w[1], w[2], w[6], w[7]}.join(' ');
    }
    return found;
  }
  if (form == "json") {
    for (const QJsonValue &d : jsonLines(out).value(0)["devices"].toArray()) {
      const QJsonValue verify = d["verify"];
      found[d["host"].toString()] = QStringList{d["label"].toString(), d["result"].toString(),
                                                QString::number(d["attempts"].toInt()),
                                                verify.isNull()         ? "-"
                                                : verify["ok"].toBool() ? "ok"
                                                                        : "failed"}
                                        .join(' ');
    }
    return found;
  }
  for (const QJsonObject &e : jsonLines(out)) {
    if (e["event"] != "ended") continue;
    const QString device = e["device"].toString();
    // Once for each device, the last word.
    if (found.contains(device)) return {{"twice", device}};
    found[device] = QStringList{e["label"].toString(), e["result"].toString(),
                                QString::number(e["attempts"].toInt()),
                                e["verified"].isNull()   ? "-"
                                : e["verified"].toBool() ? "ok"
                                                         : "failed"}
                        .join(' ');
    if (e["ok"].toBool() != found[device].endsWith(" ok")) return {{"ok disagrees", device}};
  }
  Q_UNUSED(err);
  return found;
}
}  // namespace

class UpgradeVerifyBenchTest : public QObject {
  Q_OBJECT
 private slots:
  // Only a device that took the image and serves it is done: the table, --json, --events and
  // the exit status say the same. A device whose pages are wrong is upgraded again on --retry.
  void eachDeviceVerified_data() {
    QTest::addColumn<QString>("form");
    QTest::addColumn<bool>("urls");  // from the hosts file; else the template's {host}
    QTest::newRow("table, the lines' URLs") << "table" << true;
    QTest::newRow("table, the template") << "table" << false;
    QTest::newRow("json") << "json" << true;
    QTest::newRow("events") << "events" << false;
  }
  void eachDeviceVerified() {
    QFETCH(QString, form);
    QFETCH(bool, urls);
    Bench bench;
    TempTree tree;
    QStringList args{"upgrade",
                     tree.write("2.bin", newImage()),
                     "--hosts",
                     tree.write("bench.txt", bench.hostsFile(urls)),
                     "--retry",
                     "1",
                     "--retry-delay",
                     "10",
                     "--then-verify",
                     urls ? "http://{host}:1/" : "http://{host}:" + QString::number(bench.webPort)};
    if (form != "table") args << "--" + form;
    const CommandResult r = runCommandAside(args);
    QCOMPARE(r.code, 1);
    const QMap<QString, QString> expected = {
        {bench.host(0), "unit0 complete 1 ok"},
        {bench.host(1), "unit1 complete 2 failed"},
        {bench.host(2), "unit2 refused image 2 -"},
        {bench.host(3), "unit3 complete 2 ok"},
    };
    QCOMPARE(outcomes(form, r.out, r.err), expected);
    if (form == "table")
      QVERIFY2(r.out.endsWith("3 of 4 devices took the whole image, 2 served it as sent\n"),
               qPrintable(r.out));
    if (form == "json") {
      const QJsonObject json = jsonLines(r.out).value(0);
      QCOMPARE(json["complete"].toInt(), 3);
      QCOMPARE(json["verified"].toInt(), 2);
      QCOMPARE(json["failed"].toInt(), 2);
    }
    if (form == "events") {
      QStringList verified;  // each verify, in order, by its device's label
      for (const QJsonObject &e : jsonLines(r.out))
        if (e["event"] == "verify")
          verified << e["label"].toString() + (e["ok"].toBool() ? " ok" : " failed");
      verified.sort();
      QCOMPARE(verified, QStringList({"unit0 ok", "unit1 failed", "unit1 failed", "unit3 ok"}));
    }
    // What the verify found is said under the device's name.
    QVERIFY2(r.err.contains(bench.host(1) + ": differs  /index.htm: "), qPrintable(r.err));
  }

  // --max-failures launches no new device once that many failed; --first stops after its
  // devices when one of them is not done, and goes on when all are.
  void stopsWhereItShould_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("ends");  // each device's "RESULT ATTEMPTS VERIFY"
    QTest::addColumn<QString>("said");      // on stderr
    QTest::newRow("--max-failures 1, one at a time")
        << QStringList{"--jobs", "1", "--max-failures", "1"}
        << QStringList{"complete 1 ok", "complete 1 failed", "refused image 1 -", "not tried 0 -"}
        << "";
    QTest::newRow("--first 2, one of them not right")
        << QStringList{"--first", "2"}
        << QStringList{"complete 1 ok", "complete 1 failed", "not tried 0 -", "not tried 0 -"}
        << "webup upgrade: note: 1 of the first 2 devices failed: the other 2 were not tried\n";
    // A device has failed once its retries are spent, so the last one is launched while the
    // refusing one retries; the device waiting to verify again is no new device: it finishes
    // its retries once the failures are in, and ends.
    QTest::newRow("--max-failures 1 --retry 1, one at a time")
        << QStringList{"--jobs", "1", "--max-failures", "1", "--retry", "1", "--retry-delay", "10"}
        << QStringList{"complete 1 ok", "complete 2 failed", "refused image 2 -", "complete 2 ok"}
        << "";
    QTest::newRow("--first 1, right")
        << QStringList{"--first", "1", "--retry", "1", "--retry-delay", "10"}
        << QStringList{"complete 1 ok", "complete 2 failed", "refused image 2 -", "complete 2 ok"}
        << "";
  }
  void stopsWhereItShould() {
    QFETCH(QStringList, options);
    QFETCH(QStringList, ends);
    QFETCH(QString, said);
    // The table and the events, each from a bench of its own: they must tell the same.
    for (const QString form : {"table", "events"}) {
      Bench bench;
      TempTree tree;
      const CommandResult r =
          runCommandAside(QStringList{"upgrade", tree.write("2.bin", newImage()), "--hosts",
                                      tree.write("bench.txt", bench.hostsFile(true)),
                                      "--then-verify", "http://{host}/"} +
                          options + (form == "events" ? QStringList{"--events"} : QStringList()));
      QCOMPARE(r.code, 1);
      QMap<QString, QString> expected;
      for (int i = 0; i < ends.size(); ++i)
        expected[bench.host(i)] = "unit" + QString::number(i) + ' ' + ends[i];
      QCOMPARE(outcomes(form, r.out, r.err), expected);
      QVERIFY2(r.err.contains(said), qPrintable(r.err));
      for (int i = 0; i < ends.size(); ++i)
        if (ends[i].startsWith("not tried")) QCOMPARE(bench.connections[size_t(i)], 0);
    }
  }

  // A saved --json table: --only-failed upgrades exactly the devices that were not done, by
  // their labels and web servers; a table in which all were done leaves nothing to send.
  void onlyFailedRunsTheFailuresAgain() {
    Bench bench;
    TempTree tree;
    const QString image = tree.write("2.bin", newImage());
    const QStringList verify{"--then-verify", "http://{host}/"};
    const CommandResult first = runCommandAside(
        QStringList{"upgrade", image, "--hosts", tree.write("bench.txt", bench.hostsFile(true)),
                    "--jobs", "1", "--max-failures", "1", "--json"} +
        verify);
    QCOMPARE(first.code, 1);
    const QString saved = tree.write("result.json", first.out.toUtf8());
    const CommandResult again =
        runCommandAside(QStringList{"upgrade", image, "--only-failed", saved} + verify);
    QCOMPARE(again.code, 1);
    QCOMPARE(outcomes("table", again.out, again.err),
             (QMap<QString, QString>{{bench.host(1), "unit1 complete 1 failed"},
                                     {bench.host(2), "unit2 refused image 1 -"},
                                     {bench.host(3), "unit3 closed 1 -"}}));
    const QByteArray sha256 =
        QCryptographicHash::hash(newImage(), QCryptographicHash::Sha256).toHex();
    const QString done =
        tree.write("done.json", "{\"image\": {\"sha256\": \"" + sha256 +
                                    "\"}, \"devices\": [{\"host\": \"" + bench.host(0).toUtf8() +
                                    "\", \"result\": \"complete\", \"verify\": {\"ok\": true}}]}");
    const CommandResult none = runCommandAside({"upgrade", image, "--only-failed", done});
    QCOMPARE(none.code, 0);
    QCOMPARE(none.out, "every device of " + done + " completed: nothing to send\n");
    // With --json the whole table again, which --only-failed takes again; the image is still
    // checked first.
    const CommandResult noneJson =
        runCommandAside({"upgrade", image, "--only-failed", done, "--json"});
    QCOMPARE(noneJson.code, 0);
    const QJsonObject whole = QJsonDocument::fromJson(noneJson.out.toUtf8()).object();
    QCOMPARE(whole["image"]["sha256"].toString(), QString::fromLatin1(sha256));
    QCOMPARE(whole["devices"].toArray().size(), 1);
    QCOMPARE(whole["devices"][0]["host"].toString(), bench.host(0));
    QCOMPARE(whole["complete"].toInt(), 1);
    QCOMPARE(whole["failed"].toInt(), 0);
    QCOMPARE(noneJson.err,
             "webup upgrade: note: every device of " + done + " completed: nothing to send\n");
    const QString emptyTable = tree.write("again.json", noneJson.out.toUtf8());
    QCOMPARE(runCommandAside({"upgrade", image, "--only-failed", emptyTable}).code, 0);
    const CommandResult missing =
        runCommandAside({"upgrade", tree.absolute("missing.bin"), "--only-failed", done});
    QCOMPARE(missing.code, 1);
    const QString table = tree.write("table.txt", "HOST  RESULT\n");
    const CommandResult bad = runCommandAside({"upgrade", image, "--only-failed", table});
    QCOMPARE(bad.code, 2);
    QVERIFY2(bad.err.startsWith("webup upgrade: --only-failed: " + table +
                                " is not a table that 'webup upgrade --json' printed\n"),
             qPrintable(bad.err));
  }
};

QTEST_GUILESS_MAIN(UpgradeVerifyBenchTest)
#include "upgrade_verify_bench_test.moc"
