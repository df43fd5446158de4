// The upgrade client against devices that misbehave in ways the emulator's faults do not: each
// a small hand-written peer on 127.0.0.1. Whatever the device does, the client must end idle
// with the button enabled within one answer time, hold only a bounded part of what the device
// throws at it, and keep the event loop turning meanwhile.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QPointer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>
#include <atomic>
#include <cstring>
#include <optional>
#include <thread>

#include "core/lang.h"
#include "core/lang_rows.h"
#include "core/protocol.h"
#include "gui/upgrade_client.h"
#include "support/hostile_devices.h"
#include "support/test_image.h"

using namespace protocol;

namespace {
const QString kConnecting = "1: Connecting", kConnected = "1: Connected",
              kNoConn = "1: Not Connected", kTimeout = "0:  receive timeout!";

// The client as the window drives it, with what the window would show.
struct Watch {
  UpgradeClient client;
  TLangList lang;
  QStringList texts;
  bool button = true;
  qint64 largestBatch = 0;
  qint64 handed = 0;  // bytes of the frames the client handed to its socket
  QTimer ticker;
  int ticks = 0;  // turns of the event loop while a transfer ran

  explicit Watch(int timeout) {
    LoadUpgradeLang(lang);
    client.setTimeout(timeout);
    QObject::connect(&client, &UpgradeClient::textShown, [this](int panel, const QString &key) {
      texts << QString("%1: %2").arg(panel).arg(lang.GetLang(key));
    });
    QObject::connect(&client, &UpgradeClient::buttonEnabledChanged,
                     [this](bool on) { button = on; });
    QObject::connect(&client, &UpgradeClient::answerReceived, [this](const QByteArray &batch) {
      largestBatch = std::max(largestBatch, qint64(batch.size()));
    });
    QObject::connect(&client, &UpgradeClient::frameSent,
                     [this](const QByteArray &frame) { handed += frame.size(); });
    ticker.setInterval(2);
    QObject::connect(&ticker, &QTimer::timeout, [this] {
      if (!button) ++ticks;
    });
    ticker.start();
  }
  bool idle() const { return client.session().situation() == UpgradeSession::Idle && button; }
};
}  // namespace

class HostileDeviceTest : public QObject {
  Q_OBJECT
 private slots:
  void endsIdleWithTheButtonOn_data() {
    QTest::addColumn<Peer>("peer");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QStringList>("texts");  // what the window shows, in order
    const QStringList lost = {kConnecting, kConnected, kNoConn, kTimeout};
    const QStringList timedOut = {kConnecting, kConnected, kTimeout, kNoConn};
    QTest::newRow("floods the client") << Peer::Flood << qint64(5000) << timedOut;
    QTest::newRow("answers before the greeting") << Peer::EarlyAnswer << qint64(5000) << timedOut;
    QTest::newRow("resets in the middle") << Peer::ResetMidway << qint64(5000) << lost;
    // Larger than any system's send buffer, so that the device's window really fills.
    QTest::newRow("stops reading, acks anyway")
        << Peer::StopsReading << qint64(16 << 20) << timedOut;
    QTest::newRow("accepts and never answers") << Peer::NeverAnswers << qint64(5000) << timedOut;
    QTest::newRow("closes at once") << Peer::ClosesAtOnce << qint64(5000) << lost;
    // Reset before the client has seen the connection: like a refused one.
    QTest::newRow("resets at once")
        << Peer::ResetsAtOnce << qint64(5000) << QStringList{kConnecting, kNoConn};
  }
  void endsIdleWithTheButtonOn() {
    QFETCH(Peer, peer);
    QFETCH(qint64, size);
    QFETCH(QStringList, texts);
    std::optional<Flooder> flooder;
    std::optional<Device> device;
    quint16 port;
    if (peer == Peer::Flood) {
      flooder.emplace();
      port = flooder->port();
    } else {
      device.emplace(peer);
      port = device->port();
    }
    Watch watch(300);
    watch.client.start("127.0.0.1", QString::number(port), patternImage(size));
    QTRY_VERIFY_WITH_TIMEOUT(watch.idle() && watch.texts.size() >= texts.size(), 20000);
    QCOMPARE(watch.texts, texts);
    // One click, one connection; after a reset at once the socket may have opened a second by
    // itself before the client saw the first one end, and no more.
    if (device) QVERIFY(device->accepted() <= (peer == Peer::ResetsAtOnce ? 2 : 1));
    if (texts.contains(kConnected))
      QVERIFY2(watch.ticks > 0, "the event loop stood still while the transfer ran");

    if (peer == Peer::Flood) {
      // The flood went on past anything a client should hold, and the client never held much
      // of it at once.
      QVERIFY(flooder->sent() > 4 << 20);
      QVERIFY2(watch.largestBatch <= 64 * 1024,
               qPrintable(QString("held %1 bytes of a flood at once").arg(watch.largestBatch)));
    }
    if (peer == Peer::StopsReading) {
      // The device took nothing, so the client must not pile up frames for it, nor believe the
      // acknowledgements of frames that never left.
      QCOMPARE(device->received(), 0);
      QVERIFY2(watch.handed < size / 2,
               qPrintable(QString("handed %1 bytes to a device that read none").arg(watch.handed)));
    }
    if (peer == Peer::ResetMidway) QCOMPARE(watch.handed, kHelloSize + 2 * kFullFrameSize);
  }
};

QTEST_GUILESS_MAIN(HostileDeviceTest)
#include "hostile_device_test.moc"
