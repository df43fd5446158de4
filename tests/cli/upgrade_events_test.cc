// webup upgrade --events: the stream a script reads, parsed as it would parse it.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTest>
#include <memory>
#include <vector>

#include "cli/options/fault_option.h"
#include "net/device_emulator.h"
#include "support/layout_image.h"
#include "support/run_command.h"
#include "support/temp_tree.h"
#include "support/test_image.h"

namespace {
// Every line of stdout as a JSON object; a line that is not one fails the test.
QList<QJsonObject> parseStream(const QString &out) {
  QList<QJsonObject> events;
  for (const QString &line : out.split('\n', Qt::SkipEmptyParts)) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
      qWarning("not a JSON object: %s", qPrintable(line));
      return {};
    }
    events << document.object();
  }
  return events;
}

// The names of one device's events (and the plan), a run of progress as one.
QString sequence(const QList<QJsonObject> &events, const QString &device) {
  QStringList names;
  for (const QJsonObject &event : events) {
    const QString name = event["event"].toString();
    if (name != "plan" && event["device"].toString() != device) continue;
    if (name == "progress" && !names.isEmpty() && names.last() == name) continue;
    names << name;
  }
  return names.join(' ');
}

QJsonObject lastOf(const QList<QJsonObject> &events, const QString &name, const QString &device) {
  QJsonObject found;
  for (const QJsonObject &event : events)
    if (event["event"] == name && event["device"] == device) found = event;
  return found;
}

// A web image of 2,000 bytes: four blocks.
QByteArray image() { return layoutImage(0x10000, {{"/a", patternImage(1969)}}); }

quint16 closedPort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}
}  // namespace

class UpgradeEventsTest : public QObject {
  Q_OBJECT
 private slots:
  // The ending of each kind of device, and the events before it, in order.
  void endings_data() {
    QTest::addColumn<QString>("fault");  // an emulator fault; "closed": nobody listens
    QTest::addColumn<QString>("events");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<int>("sentBytes");
    // The word of the table and --json: "refused" there is a refused connection, as here.
    QTest::addColumn<QString>("result");
    QTest::newRow("complete") << ""
                              << "plan connecting connected progress ended"
                              << "complete" << 2000 << "complete";
    QTest::newRow("restarted") << "ready:1"
                               << "plan connecting connected progress restart progress ended"
                               << "complete" << 2000 << "complete";
    QTest::newRow("closed mid-way") << "close:2"
                                    << "plan connecting connected progress ended"
                                    << "device_closed" << 1536 << "closed";
    // Every block taken, the last one unconfirmed: how a device refuses an image.
    QTest::newRow("image refused") << "keeper"
                                   << "plan connecting connected progress ended"
                                   << "device_closed" << 2000 << "refused image";
    QTest::newRow("past the end") << "past:0"
                                  << "plan connecting connected progress ended"
                                  << "ended_early" << 512 << "ended early";
    QTest::newRow("silent") << "silent"
                            << "plan connecting connected ended"
                            << "timeout" << 0 << "timeout";
    QTest::newRow("split answers") << "split:1"
                                   << "plan connecting connected progress ended"
                                   << "timeout" << 1024 << "timeout";
    QTest::newRow("nobody listens") << "closed"
                                    << "plan connecting ended"
                                    << "not_connected" << 0 << "refused";
  }
  void endings() {
    QFETCH(QString, fault);
    QFETCH(QString, events);
    QFETCH(QString, outcome);
    QFETCH(int, sentBytes);
    QFETCH(QString, result);
    DeviceEmulator emulator;
    quint16 port = closedPort();
    if (fault != "closed") {
      if (fault == "keeper")
        emulator.setKeeper([](const QByteArray &) { return QString("another product"); });
      else if (!fault.isEmpty())
        emulator.setFault(*parseFault(fault));
      emulator.listen(QHostAddress::LocalHost, 0);
      port = emulator.port();
    }
    TempTree tree;
    const QString device = "127.0.0.1:" + QString::number(port);
    // A "%1" in the name stays in its field: the stream is still JSON.
    const QString path = tree.write("fw%1.bin", image());
    const CommandResult r =
        runCommandAside({"upgrade", path, "--host", device, "--timeout", "300", "--events"});
    const QList<QJsonObject> stream = parseStream(r.out);
    QVERIFY2(!stream.isEmpty(), qPrintable(r.out));
    QCOMPARE(sequence(stream, device), events);
    QCOMPARE(r.code, outcome == "complete" ? 0 : 1);

    const QJsonObject plan = stream.first();
    QCOMPARE(plan["image"].toString(), path);
    QCOMPARE(plan["bytes"].toInteger(), 2000);
    QCOMPARE(plan["blocks"].toInteger(), 4);
    QCOMPARE(plan["files"].toInteger(), 1);
    QCOMPARE(plan["start"].toInteger(), 0x10000);
    QCOMPARE(plan["devices"].toInteger(), 1);
    // Named when the image's manifest names one: this image holds none.
    QVERIFY(plan.contains("version") && plan["version"].isNull());
    const QJsonObject ended = stream.last();
    QCOMPARE(ended["outcome"].toString(), outcome);
    QCOMPARE(ended["result"].toString(), result);
    QCOMPARE(ended["ok"].toBool(), outcome == "complete");
    QCOMPARE(ended["sentBytes"].toInteger(), sentBytes);
    QCOMPARE(ended["totalBytes"].toInteger(), 2000);
    QCOMPARE(ended["attempts"].toInteger(), 1);
    // The reason is the line a person reads on stderr, without the command's prefix.
    QVERIFY2(!ended["reason"].toString().isEmpty(), qPrintable(r.err));
    if (outcome != "complete")
      QVERIFY2(r.err.contains("webup upgrade: " + ended["reason"].toString()), qPrintable(r.err));
    if (fault == "keeper")
      QVERIFY2(ended["reason"].toString().contains("took every block (2,000 bytes in 4 blocks) "
                                                   "but refused the image"),
               qPrintable(r.out));
    if (fault == "ready:1") QCOMPARE(lastOf(stream, "restart", device)["restarts"].toInt(), 1);
    // The last block sent is always reported, however quick the transfer.
    const QJsonObject progress = lastOf(stream, "progress", device);
    if (outcome == "complete") {
      QCOMPARE(progress["block"].toInt(), 3);
      QCOMPARE(progress["sentBytes"].toInteger(), 2000);
    }
    for (qsizetype i = 1; i < stream.size(); ++i)
      QVERIFY(stream[i]["ms"].toInteger() >= stream[i - 1]["ms"].toInteger());
  }

  // Many devices in one stream: each its own events, a retry as a second connecting.
  void manyDevices() {
    DeviceEmulator good, silent;
    silent.setFault(*parseFault("silent"));
    good.listen(QHostAddress::LocalHost, 0);
    silent.listen(QHostAddress::LocalHost, 0);
    const QString a = "127.0.0.1:" + QString::number(good.port());
    const QString b = "127.0.0.1:" + QString::number(silent.port());
    TempTree tree;
    const CommandResult r =
        runCommandAside({"upgrade", tree.write("1.bin", image()), "--host", a, "--host", b,
                         "--timeout", "200", "--retry", "1", "--retry-delay", "0", "--events"});
    QCOMPARE(r.code, 1);
    const QList<QJsonObject> stream = parseStream(r.out);
    QVERIFY2(!stream.isEmpty(), qPrintable(r.out));
    QCOMPARE(stream.first()["devices"].toInteger(), 2);
    QCOMPARE(sequence(stream, a), QString("plan connecting connected progress ended"));
    QCOMPARE(sequence(stream, b), QString("plan connecting connected connecting connected ended"));
    QCOMPARE(lastOf(stream, "ended", b)["attempts"].toInt(), 2);
    QCOMPARE(lastOf(stream, "ended", b)["outcome"].toString(), QString("timeout"));
    QCOMPARE(lastOf(stream, "ended", b)["result"].toString(), QString("timeout"));
    QCOMPARE(lastOf(stream, "connecting", b)["attempt"].toInt(), 2);
    // The table a person reads goes to stderr; stdout is the stream alone.
    QVERIFY2(r.err.contains("1 of 2 devices took the whole image"), qPrintable(r.err));
  }

  void refusedWithJson() {
    const CommandResult r =
        runCommandInProcess({"upgrade", "1.bin", "--host", "h", "--json", "--events"});
    QCOMPARE(r.code, 2);
    QVERIFY2(r.err.startsWith("webup upgrade: --events and --json both write standard output"),
             qPrintable(r.err));
  }
};

QTEST_MAIN(UpgradeEventsTest)
#include "upgrade_events_test.moc"
