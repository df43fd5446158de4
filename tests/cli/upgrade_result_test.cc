// What `upgrade --json` says a result is: the image it is for, a row with its reason for every
// device, also when nothing was sent; and what `--only-failed` does with it: the image it was
// for, unless told, and the whole bench again.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTest>
#include <memory>
#include <vector>

#include "cli/options/fault_option.h"
#include "core/number_text.h"
#include "core/signing.h"
#include "net/device_emulator.h"
#include "net/image_http_server.h"
#include "support/manifest_image.h"
#include "support/run_command.h"
#include "support/temp_tree.h"
#include "support/test_image.h"

namespace {
// The one page every test image holds, 5000 pattern bytes, so two images built by imageOf differ
// only in the version passed to manifestImage and so in size and SHA-256.
const QList<ImageFileBytes> kFiles = {{"/index.htm", patternImage(5000)}};
// Builds a manifest image of kFiles with the given version; recordOf(imageOf(v), v) is the "image"
// object a --json table is expected to carry for it.
QByteArray imageOf(const QByteArray &version) {
  return manifestImage(kFiles, 0x10000, {version, "acme-x1"});
}

// Gets a port by listening on port 0 and returns its number; the probe server is destroyed on
// return, so nothing in this process listens there afterwards, which the "closed" case uses to get
// a refused connection.
quint16 closedPort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

// Devices in this process, each with the fault given ("" for none), and the connections each
// was asked for.
struct Bench {
  // A QObject cannot be moved, so each emulator lives behind a unique_ptr; index i of devices and
  // index i of connections always name the same device.
  std::vector<std::unique_ptr<DeviceEmulator>> devices;
  // Same length as devices; entry i counts the clientConnected signals of devices[i].
  std::vector<int> connections;
  // The lambdas below capture this, so a Bench must stay where it was built for as long as its
  // devices can connect; each test keeps it as a local.
  explicit Bench(const QStringList &faults) {
    for (const QString &fault : faults) {
      auto device = std::make_unique<DeviceEmulator>();
      device->setIdleTimeout(60000);
      // A non-empty fault must be one parseFault accepts, as its result is dereferenced unchecked;
      // "" leaves the device with no fault.
      if (!fault.isEmpty()) device->setFault(*parseFault(fault));
      device->listen(QHostAddress::LocalHost, 0);
      // The index is taken before the counter is pushed, so for the third device i is 2, and the
      // lambda, holding i by value, increments connections[2].
      const size_t i = connections.size();
      connections.push_back(0);
      QObject::connect(device.get(), &DeviceEmulator::clientConnected,
                       [this, i] { ++connections[i]; });
      devices.push_back(std::move(device));
    }
  }
  // The form the command prints as a row's host, so expected rows can be built from it; the port
  // is the one that listen on port 0 was given.
  QString host(int i) const { return "127.0.0.1:" + QString::number(devices[size_t(i)]->port()); }
  QStringList hostArgs() const {
    QStringList args;
    // One "--host" pair per device, in device order; tests compare row i of the table with device
    // i, so the command is expected to keep this order.
    for (int i = 0; i < int(devices.size()); ++i) args << "--host" << host(i);
    return args;
  }
  // Zero after a run means no device was connected at all, which is how the refused-image test
  // shows nothing was tried.
  int allConnections() const {
    int sum = 0;
    for (const int n : connections) sum += n;
    return sum;
  }
};

// Output that is not JSON parses to a null document whose object() is empty, so a bad output fails
// the comparisons that follow instead of stopping the test.
QJsonObject jsonOf(const QString &out) { return QJsonDocument::fromJson(out.toUtf8()).object(); }

// Each row as "HOST|RESULT|REASON".
QStringList rowsOf(const QJsonObject &table) {
  QStringList rows;
  for (const QJsonValue &row : table["devices"].toArray())
    rows << row["host"].toString() + '|' + row["result"].toString() + '|' +
                row["reason"].toString();
  return rows;
}

// The exact "image" object expected: hex SHA-256, byte count, version and a null counter; QCOMPARE
// on QJsonObject ignores key order, so recordsTheImage checks the printed order in the text
// separately.
QJsonObject recordOf(const QByteArray &image, const QString &version) {
  return QJsonObject{{"sha256", QString::fromLatin1(sha256Hex(image))},
                     {"bytes", image.size()},
                     {"version", version},
                     {"counter", QJsonValue::Null}};
}
}  // namespace

// Each slot runs webup upgrade through runCommandAside and checks its exit status, stdout and
// stderr against emulated devices made in the slot.
class UpgradeResultTest : public QObject {
  Q_OBJECT
 private slots:
  // With two clean devices the run succeeds, and the image object must match both as parsed JSON
  // and as text: stdout starts with it, keys in the order sha256, bytes, version, counter, before
  // "devices".
  void recordsTheImage() {
    Bench bench({"", ""});
    TempTree tree;
    const QByteArray image = imageOf("1.4.2");
    const CommandResult r = runCommandAside(
        QStringList{"upgrade", tree.write("1.bin", image), "--json"} + bench.hostArgs());
    QCOMPARE(r.code, 0);
    const QJsonObject table = jsonOf(r.out);
    QCOMPARE(table["image"].toObject(), recordOf(image, "1.4.2"));
    QVERIFY2(r.out.startsWith("{\"image\": {\"sha256\": \"" + sha256Hex(image) +
                              "\", \"bytes\": " + QString::number(image.size()) +
                              ", \"version\": \"1.4.2\", \"counter\": null}, \"devices\": ["),
             qPrintable(r.out));
  }

  // Every row carries the line a person reads: the table alone tells why a device failed.
  void everyRowHasItsReason_data() {
    // "closed" and "web" are not parsed as faults: the test gives those devices no fault and names
    // another host in their place; every other entry goes to parseFault.
    QTest::addColumn<QStringList>("faults");  // "closed": nothing listening; "web": a web server
    QTest::addColumn<QStringList>("options");
    // Marker "@N", N from 0 to 4, is replaced by device N's host everywhere in the row, also
    // inside a reason such as "cannot connect to @3".
    QTest::addColumn<QStringList>("rows");  // "@0" stands for the first device
    QTest::addColumn<QString>("err");       // a line stderr holds
    // Five devices ending five ways; the 300 ms in the reasons is the --timeout 300 the test
    // passes, and each row is only a prefix of what is printed.
    QTest::newRow("endings")
        << QStringList{"", "silent", "close:1", "closed", "web"} << QStringList()
        << QStringList{"@0|complete|sent 5,",
                       "@1|timeout|the device did not answer the greeting in 300 ms",
                       "@2|closed|the device closed the connection after 512 of ",
                       "@3|refused|cannot connect to @3: Connection refused",
                       "@4|timeout|@4 is not a device: it answered the greeting with \"HTTP/1.1 "
                       "405 Method Not Allowed\" when the rest of a request line followed it, as a "
                       "web server does (to "
                       "the greeting alone it said nothing in 300 ms)"}
        << "";
    // With --jobs 1 devices are tried in order, so the silent first device fails and reaches the
    // limit of 1, and the two clean ones after it still get rows, saying "not tried".
    QTest::newRow("--max-failures")
        << QStringList{"silent", "", ""} << QStringList{"--jobs", "1", "--max-failures", "1"}
        << QStringList{"@0|timeout|the device did not answer the greeting",
                       "@1|not tried|not tried: 1 device had failed (--max-failures)",
                       "@2|not tried|not tried: 1 device had failed (--max-failures)"}
        << "webup upgrade: note: 1 device failed, as many as --max-failures allows: the other 2 "
           "were not tried\n";
    // Only the first device is in --first 1; as it fails the second is never tried, yet it still
    // has a row.
    QTest::newRow("--first") << QStringList{"silent", ""} << QStringList{"--first", "1"}
                             << QStringList{"@0|timeout|the device did not answer the greeting",
                                            "@1|not tried|not tried: 1 of the first 1 device "
                                            "failed (--first)"}
                             << "webup upgrade: note: 1 of the first 1 device failed: the other "
                                "one was not tried\n";
  }
  void everyRowHasItsReason() {
    QFETCH(QStringList, faults);
    QFETCH(QStringList, options);
    QFETCH(QStringList, rows);
    QFETCH(QString, err);
    // Blank faults for "closed" and "web" keep the bench's device count equal to the faults list,
    // so bench.host(i) exists for every i.
    QStringList deviceFaults;
    for (const QString &fault : faults)
      deviceFaults << (fault == "closed" || fault == "web" ? QString() : fault);
    Bench bench(deviceFaults);
    ImageHttpServer web;
    QStringList hosts;
    for (int i = 0; i < faults.size(); ++i) {
      QString host = bench.host(i);
      // The bench's device at this index keeps listening but is never named; its host is swapped
      // for a port with no listener, giving the refused row.
      if (faults[i] == "closed") host = "127.0.0.1:" + QString::number(closedPort());
      // Only a "web" entry starts the one ImageHttpServer, which answers as a web server does, as
      // the expected reason describes.
      if (faults[i] == "web") {
        web.listen(QHostAddress::LocalHost, 0);
        host = "127.0.0.1:" + QString::number(web.port());
      }
      hosts << "--host" << host;
      // Rows hold at most five devices, so "@1" never matches the start of a longer marker such as
      // "@10".
      for (QString &row : rows) row.replace("@" + QString::number(i), host);
    }
    TempTree tree;
    const CommandResult r =
        runCommandAside(QStringList{"upgrade", tree.write("1.bin", imageOf("1.4.2")), "--json",
                                    "--timeout", "300"} +
                        options + hosts);
    // Every data row has at least one failed device, so the run always exits 1.
    QCOMPARE(r.code, 1);
    const QStringList got = rowsOf(jsonOf(r.out));
    // The count check makes sure each host, even one not tried, has a row.
    QCOMPARE(got.size(), rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i)
      QVERIFY2(got[i].startsWith(rows[i]), qPrintable(got[i] + "\n" + rows[i]));
    // The "endings" row expects "", which every stderr contains, so that row checks nothing there.
    QVERIFY2(r.err.contains(err), qPrintable(r.err));
  }

  // --events tells a web server's end as the table does, once it was asked what it is.
  void aWebServerEndsAsNoDeviceInTheEvents() {
    // One real device next to the web server, so the stream holds two ended events, one per host.
    Bench bench({""});
    ImageHttpServer web;
    web.listen(QHostAddress::LocalHost, 0);
    const QString host = "127.0.0.1:" + QString::number(web.port());
    TempTree tree;
    const CommandResult r =
        runCommandAside(QStringList{"upgrade", tree.write("1.bin", imageOf("1.4.2")), "--events",
                                    "--timeout", "300", "--host", host} +
                        bench.hostArgs());
    QCOMPARE(r.code, 1);
    QStringList ends;
    // Each line of --events output is its own JSON object; only "ended" events are kept, as
    // "DEVICE|REASON".
    for (const QString &line : r.out.split('\n', Qt::SkipEmptyParts)) {
      const QJsonObject event = jsonOf(line);
      if (event["event"].toString() == "ended")
        ends << event["device"].toString() + '|' + event["reason"].toString();
    }
    QCOMPARE(ends.size(), 2);
    QVERIFY2(ends.contains(host + '|' + host +
                           " is not a device: it answered the greeting with \"HTTP/1.1 405 Method "
                           "Not Allowed\" when the rest of a request line followed it, as a web "
                           "server does (to the greeting alone it said nothing in 300 ms)"),
             qPrintable(ends.join('\n')));
  }

  // An image refused before any connection still gives --json its table: every device not
  // sent, with the reason, for a script and --only-failed to read.
  void aRefusedImageStillHasItsTable_data() {
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<bool>("withKey");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("recorded");  // the table names the image
    // Bytes that are no web image are refused before anything in them is recorded, so the table
    // has no "image" object.
    QTest::newRow("no web image") << QByteArray("root:x:0:0:root:/root:/bin/bash\n") << false
                                  << "@/1.bin: Not a valid web image: " << false;
    // A readable image given with --key: it is refused as unsigned, yet the table names it.
    QTest::newRow("not signed, the devices holding a key")
        << imageOf("1.4.2") << true << "@/1.bin is not signed: a device that holds the key "
        << true;
  }
  void aRefusedImageStillHasItsTable() {
    QFETCH(QByteArray, image);
    QFETCH(bool, withKey);
    QFETCH(QString, reason);
    QFETCH(bool, recorded);
    Bench bench({"", ""});
    TempTree tree;
    QStringList options{"upgrade", tree.write("1.bin", image), "--json"};
    if (withKey) {
      // The test passes owner.pub from the tree as --key after makeKeyPair is given the owner
      // path.
      makeKeyPair(tree.absolute("owner"));
      options << "--key" << tree.absolute("owner.pub");
    }
    const CommandResult r = runCommandAside(options + bench.hostArgs());
    QCOMPARE(r.code, 1);
    const QJsonObject table = jsonOf(r.out);
    QVERIFY2(table.contains("devices"), qPrintable(r.out));
    QCOMPARE(table["image"].isObject(), recorded);
    // "@" stands for the tree's directory, so "@/1.bin" becomes the path tree.write returned for
    // the image.
    reason.replace("@", tree.path());
    const QStringList rows = rowsOf(table);
    QCOMPARE(rows.size(), 2);
    for (int i = 0; i < 2; ++i)
      QVERIFY2(rows[i].startsWith(bench.host(i) + "|not sent|" + reason), qPrintable(rows[i]));
    QCOMPARE(table["failed"].toInt(), 2);
    QVERIFY2(r.err.startsWith("webup upgrade: " + reason), qPrintable(r.err));
    // The image is refused before any connection, so no device counted one.
    QCOMPARE(bench.allConnections(), 0);
  }

  // --only-failed sends the image its table is for, unless told; its --json is the whole bench,
  // the earlier rows with the new ones, each row saying which image it is for when not the
  // table's.
  void onlyFailedKeepsToItsImage() {
    // Device 0 completes the first run; device 1 closes the connection after one, giving a failed
    // row and exit 1.
    Bench bench({"", "close:1"});
    TempTree tree;
    const QByteArray first = imageOf("1.0.0"), second = imageOf("1.1.0");
    const QString a = tree.write("a.bin", first), b = tree.write("b.bin", second);
    const CommandResult run =
        runCommandAside(QStringList{"upgrade", a, "--json"} + bench.hostArgs());
    QCOMPARE(run.code, 1);
    const QString result = tree.write("result.json", run.out.toUtf8());
    // Row 0 as the first run printed it; the merged table of a later run must carry it unchanged.
    const QJsonObject done = jsonOf(run.out)["devices"].toArray()[0].toObject();
    // Clearing device 1's fault lets the next --only-failed run complete it.
    bench.devices[1]->setFault({});
    // Baseline so the next run can be shown to open no connection.
    const int before = bench.allConnections();

    // b is another image than the table's a: without --other-image this is a usage error, status
    // 2, that opens no connection.
    const CommandResult other = runCommandAside({"upgrade", b, "--only-failed", result, "--json"});
    QCOMPARE(other.code, 2);
    // The message names both images; sizes appear as grouped() formats them and hashes as
    // sha256Hex gives them.
    QCOMPARE(other.err,
             QStringLiteral("webup upgrade: %1 is for another image (version 1.0.0, %2 bytes, "
                            "SHA-256 %3) than %4 (version 1.1.0, %5 bytes, SHA-256 %6); give "
                            "--other-image to send %4 to its devices all the same\nTry 'webup "
                            "upgrade --help'.\n")
                 .arg(result, grouped(first.size()), sha256Hex(first), b)
                 .arg(grouped(second.size()), sha256Hex(second)));
    QCOMPARE(other.out, QString());
    QCOMPARE(bench.allConnections(), before);

    // With the table's own image only device 1 is sent; the output is the whole bench, so complete
    // counts device 0's earlier row plus device 1's new one: 2.
    const CommandResult again = runCommandAside({"upgrade", a, "--only-failed", result, "--json"});
    QCOMPARE(again.code, 0);
    const QJsonObject whole = jsonOf(again.out);
    QCOMPARE(whole["image"].toObject(), recordOf(first, "1.0.0"));
    QCOMPARE(whole["complete"].toInt(), 2);
    QCOMPARE(whole["failed"].toInt(), 0);
    const QJsonArray rows = whole["devices"].toArray();
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0].toObject(), done);  // as it was
    QCOMPARE(rows[1]["host"].toString(), bench.host(1));
    QCOMPARE(rows[1]["result"].toString(), QString("complete"));
    // Device 0's one connection is the first run's.
    QCOMPARE(bench.connections[0], 1);  // the earlier row was not upgraded again

    // Told: the row left as it was says the image it is for.
    const CommandResult told =
        runCommandAside({"upgrade", b, "--only-failed", result, "--other-image", "--json"});
    // result still holds the first run's rows, so device 1 is still failed there and is sent b;
    // row 0, kept for a, carries a's record, while row 1, for the table's own image, has no
    // "image" key.
    QCOMPARE(told.code, 0);
    const QJsonObject mixed = jsonOf(told.out);
    QCOMPARE(mixed["image"].toObject(), recordOf(second, "1.1.0"));
    QCOMPARE(mixed["devices"].toArray()[0].toObject()["image"].toObject(),
             recordOf(first, "1.0.0"));
    QVERIFY(!mixed["devices"].toArray()[1].toObject().contains("image"));

    // A table that names no image may be for any.
    const QString old =
        tree.write("old.json", "{\"devices\": [{\"host\": \"" + bench.host(1).toUtf8() +
                                   "\", \"result\": \"timeout\"}]}");
    // A table with only a host and a result, no image, is refused with status 2 without
    // --other-image, as it may be for another image.
    const CommandResult unknown = runCommandAside({"upgrade", a, "--only-failed", old});
    QCOMPARE(unknown.code, 2);
    QVERIFY2(unknown.err.startsWith("webup upgrade: " + old +
                                    " names no image (an older webup printed it): it may be for "
                                    "another one than " +
                                    a + " (version 1.0.0, "),
             qPrintable(unknown.err));
    // With --other-image the old table is accepted and device 1 is sent a.
    QCOMPARE(runCommandAside({"upgrade", a, "--only-failed", old, "--other-image"}).code, 0);
    // --other-image without --only-failed is a usage error.
    QCOMPARE(runCommandAside({"upgrade", a, "--host", bench.host(0), "--other-image"}).code, 2);
  }
};

QTEST_GUILESS_MAIN(UpgradeResultTest)
#include "upgrade_result_test.moc"
