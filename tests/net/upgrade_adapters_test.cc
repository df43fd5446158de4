// The one upgrade adapter over both of its loops, the window's (QSocketNotifier and QTimer) and
// the command line's (epoll), through one table each of whole transfers, device faults and
// hostile devices: each must end the same way, with the same texts, and keep the same defences.
// The devices run on this thread's event loop; the epoll loop runs on a thread of its own.
#include <QTcpServer>
#include <QTest>
#include <optional>
#include <thread>

#include "cli/options/fault_option.h"
#include "core/protocol.h"
#include "gui/upgrade_presenter.h"
#include "link/epoll_loop.h"
#include "link/host_lookup.h"
#include "link/qt_readiness.h"
#include "link/upgrade_link.h"
#include "net/device_emulator.h"
#include "support/hostile_devices.h"
#include "support/test_image.h"

using namespace protocol;

namespace {
enum class Adapter { Notifiers, Epoll };

// What one upgrade showed and did, up to the moment it ended.
struct Run {
  QStringList keys;         // texts, both panels, in order
  qint64 handed = 0;        // bytes of the frames handed to the socket
  qint64 largestBatch = 0;  // the most bytes taken from the device at once
  UpgradeOutcome outcome;
  QString reason;  // of the first failure
};

// Records into `run` and calls `ended` at the first event that ends the transfer, where the
// command line stops.
UpgradeLink::Observer recorder(Run &run, const UpgradeLink &link, std::function<void()> ended) {
  UpgradeLink::Observer observer;
  observer.events = [&run, &link](UpgradeLink::Input, const UpgradeEvents &events) {
    for (const UpgradeShown &shown : presentUpgrade(events, link.session().outcome()))
      if (shown.kind == UpgradeShown::ShowText) run.keys << shown.key;
  };
  observer.frameSent = [&run](const QByteArray &frame) { run.handed += frame.size(); };
  observer.answerReceived = [&run](const QByteArray &batch) {
    run.largestBatch = std::max(run.largestBatch, qint64(batch.size()));
  };
  observer.failed = [&run](const LinkFailure &failure) {
    if (run.reason.isEmpty()) run.reason = failure.reason;
  };
  observer.changed = [&link, ended] {
    if (link.session().outcome().kind != UpgradeOutcome::Running) ended();
  };
  return observer;
}

Run throughNotifiers(const QString &host, quint16 port, const QByteArray &image, int timeout) {
  Run run;
  QtReadiness readiness;
  HostLookup lookup(readiness);
  UpgradeLink link(readiness, lookup);
  link.setTimeout(timeout);
  QEventLoop loop;
  link.setObserver(recorder(run, link, [&loop] { loop.quit(); }));
  link.start(host, QString::number(port), image);
  if (link.session().outcome().kind == UpgradeOutcome::Running) loop.exec();
  run.outcome = link.session().outcome();
  link.abandon();
  return run;
}

Run throughEpoll(const QString &host, quint16 port, const QByteArray &image, int timeout) {
  Run run;          // written by the sending thread until it has ended
  QEventLoop loop;  // serves the devices meanwhile
  std::thread sending([&] {
    EpollLoop epoll;
    HostLookup lookup(epoll);
    UpgradeLink link(epoll, lookup);
    link.setTimeout(timeout);
    link.setObserver(recorder(run, link, [&epoll] { epoll.stop(); }));
    link.start(host, QString::number(port), image);
    if (link.session().outcome().kind == UpgradeOutcome::Running) epoll.run();
    run.outcome = link.session().outcome();
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec();
  sending.join();
  return run;
}

Run upgrade(Adapter adapter, quint16 port, const QByteArray &image, int timeout,
            const QString &host = "127.0.0.1") {
  return adapter == Adapter::Epoll ? throughEpoll(host, port, image, timeout)
                                   : throughNotifiers(host, port, image, timeout);
}

void addAdapterRows(const char *name, const std::function<void(QTestData &)> &fill) {
  for (Adapter adapter : {Adapter::Notifiers, Adapter::Epoll}) {
    QTestData &row =
        QTest::addRow("%s, %s", adapter == Adapter::Epoll ? "epoll" : "notifiers", name);
    row << adapter;
    fill(row);
  }
}

const QStringList kDone = {"lang_NowConn", "lang_YesConn", "lang_UpOk", "lang_NoConn"};
const QStringList kTimedOut = {"lang_NowConn", "lang_YesConn", "lang_RcvOut", "lang_NoConn"};
const QStringList kLost = {"lang_NowConn", "lang_YesConn", "lang_NoConn"};
}  // namespace

Q_DECLARE_METATYPE(Adapter)
Q_DECLARE_METATYPE(UpgradeOutcome::Kind)

class UpgradeAdaptersTest : public QObject {
  Q_OBJECT
 private slots:
  void wholeImages_data() {
    QTest::addColumn<Adapter>("adapter");
    QTest::addColumn<qint64>("size");
    for (qint64 size : {1ll, 511ll, 512ll, 513ll, 5000ll, 131072ll, 33553919ll})
      addAdapterRows(qPrintable(QString("%1 bytes").arg(size)),
                     [size](QTestData &row) { row << size; });
  }
  void wholeImages() {
    QFETCH(Adapter, adapter);
    QFETCH(qint64, size);
    DeviceEmulator device;
    device.listen(QHostAddress::LocalHost, 0);
    std::optional<DeviceEmulator::Outcome> received;
    connect(&device, &DeviceEmulator::transferEnded,
            [&](const DeviceEmulator::Outcome &o) { received = o; });
    const QByteArray image = patternImage(size);
    const Run run = upgrade(adapter, device.port(), image, 5000);
    QCOMPARE(run.outcome.kind, UpgradeOutcome::Complete);
    QCOMPARE(run.keys, kDone);
    QCOMPARE(run.outcome.framesSent, int(size / kBlockSize + 1));
    QTRY_VERIFY(received);
    QVERIFY(received->complete);
    QVERIFY(received->image == image);
  }

  // The emulator's faults: the same ending, the same texts, and the device keeps the image only
  // when it came whole. The image is 2,000 bytes: blocks 0 to 2 full, block 3 short.
  void faults_data() {
    QTest::addColumn<Adapter>("adapter");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<UpgradeOutcome::Kind>("kind");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<bool>("kept");  // the device kept the image
    const struct {
      const char *name, *fault;
      UpgradeOutcome::Kind kind;
      QStringList keys;
      bool kept;
    } rows[] = {
        {"silent", "silent", UpgradeOutcome::Timeout, kTimedOut, false},
        {"greeting answered in two pieces", "split", UpgradeOutcome::Timeout, kTimedOut, false},
        {"two acks of block 0 at once", "double:0", UpgradeOutcome::Timeout, kTimedOut, false},
        {"closes after block 1", "close:1", UpgradeOutcome::DeviceClosed, kLost, false},
        {"resets after block 1", "reset:1", UpgradeOutcome::DeviceClosed, kLost, false},
        {"ready after block 1", "ready:1", UpgradeOutcome::Complete, kDone, true},
        {"past the end after block 1", "past:1", UpgradeOutcome::EndedEarly, kDone, false},
        {"slow within the time", "slow:50", UpgradeOutcome::Complete, kDone, true},
        {"slow past the time", "slow:1000", UpgradeOutcome::Timeout, kTimedOut, false},
    };
    for (const auto &r : rows)
      addAdapterRows(
          r.name, [&r](QTestData &row) { row << QString(r.fault) << r.kind << r.keys << r.kept; });
  }
  void faults() {
    QFETCH(Adapter, adapter);
    QFETCH(QString, fault);
    QFETCH(UpgradeOutcome::Kind, kind);
    QFETCH(QStringList, keys);
    QFETCH(bool, kept);
    DeviceEmulator device;
    device.setFault(*parseFault(fault));
    device.listen(QHostAddress::LocalHost, 0);
    std::optional<DeviceEmulator::Outcome> received;
    connect(&device, &DeviceEmulator::transferEnded,
            [&](const DeviceEmulator::Outcome &o) { received = o; });
    const QByteArray image = patternImage(2000);
    const Run run = upgrade(adapter, device.port(), image, 300);
    QCOMPARE(run.outcome.kind, kind);
    QCOMPARE(run.keys, keys);
    if (fault == "ready:1") QCOMPARE(run.outcome.restarts, 1);
    QTRY_VERIFY(received);
    QCOMPARE(received->complete, kept);
    if (kept) QVERIFY(received->image == image);
  }

  // Devices that misbehave beyond the emulator's faults: each ends within one answer time, holds
  // only a bounded part of what the device throws, and believes nothing about frames that never
  // left.
  void hostileDevices_data() {
    QTest::addColumn<Adapter>("adapter");
    QTest::addColumn<Peer>("peer");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<UpgradeOutcome::Kind>("kind");
    const struct {
      const char *name;
      Peer peer;
      qint64 size;
      UpgradeOutcome::Kind kind;
    } rows[] = {
        {"floods", Peer::Flood, 5000, UpgradeOutcome::Timeout},
        {"answers before the greeting", Peer::EarlyAnswer, 5000, UpgradeOutcome::Timeout},
        {"resets in the middle", Peer::ResetMidway, 5000, UpgradeOutcome::DeviceClosed},
        // Larger than any system's send buffer, so that the device's window really fills.
        {"stops reading, acks anyway", Peer::StopsReading, 16 << 20, UpgradeOutcome::Timeout},
        {"never answers", Peer::NeverAnswers, 5000, UpgradeOutcome::Timeout},
        {"closes at once", Peer::ClosesAtOnce, 5000, UpgradeOutcome::DeviceClosed},
        // Reset before or just after the connection is made: either way it ends, once.
        {"resets at once", Peer::ResetsAtOnce, 5000, UpgradeOutcome::NotConnected},
    };
    for (const auto &r : rows)
      addAdapterRows(r.name, [&r](QTestData &row) { row << r.peer << r.size << r.kind; });
  }
  void hostileDevices() {
    QFETCH(Adapter, adapter);
    QFETCH(Peer, peer);
    QFETCH(qint64, size);
    QFETCH(UpgradeOutcome::Kind, kind);
    std::optional<Flooder> flooder;
    std::optional<Device> device;
    if (peer == Peer::Flood)
      flooder.emplace();
    else
      device.emplace(peer);
    const quint16 port = flooder ? flooder->port() : device->port();
    const Run run = upgrade(adapter, port, patternImage(size), 300);
    if (peer == Peer::StopsReading) {
      // Its blind acks may run past the end before our frames fill the system's buffers.
      QVERIFY2(run.outcome.kind == UpgradeOutcome::Timeout ||
                   run.outcome.kind == UpgradeOutcome::EndedEarly,
               qPrintable(run.keys.join(' ')));
      QCOMPARE(device->accepted(), 1);
    } else if (peer == Peer::ResetsAtOnce) {
      // The system may complete the connection before the reset comes: then it is a close.
      QVERIFY2(run.outcome.kind == UpgradeOutcome::NotConnected ||
                   run.outcome.kind == UpgradeOutcome::DeviceClosed,
               qPrintable(run.keys.join(' ')));
      QVERIFY(device->accepted() <= 2);
    } else {
      QCOMPARE(run.outcome.kind, kind);
      if (device) QCOMPARE(device->accepted(), 1);
    }
    if (peer == Peer::Flood) {
      QVERIFY(flooder->sent() > 4 << 20);
      QVERIFY2(run.largestBatch <= 64 * 1024,
               qPrintable(QString("held %1 bytes of a flood at once").arg(run.largestBatch)));
    }
    if (peer == Peer::StopsReading) {
      QCOMPARE(device->received(), 0);
      QVERIFY2(run.handed < size / 2,
               qPrintable(QString("handed %1 bytes to a device that read none").arg(run.handed)));
    }
    if (peer == Peer::ResetMidway) QCOMPARE(run.handed, kHelloSize + 2 * kFullFrameSize);
  }

  void noDevice_data() {
    QTest::addColumn<Adapter>("adapter");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("reason");
    addAdapterRows("nothing listening",
                   [](QTestData &row) { row << QString("127.0.0.1") << "Connection refused"; });
    addAdapterRows("unknown name", [](QTestData &row) {
      row << QString("nonexistent.invalid") << "Host not found";
    });
  }
  void noDevice() {
    QFETCH(Adapter, adapter);
    QFETCH(QString, host);
    QFETCH(QString, reason);
    quint16 port;
    {
      QTcpServer probe;
      QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
      port = probe.serverPort();
    }
    const Run run = upgrade(adapter, port, patternImage(1000), 300, host);
    QCOMPARE(run.outcome.kind, UpgradeOutcome::NotConnected);
    QCOMPARE(run.reason, reason);
    QCOMPARE(run.handed, 0);
  }
};

QTEST_GUILESS_MAIN(UpgradeAdaptersTest)
#include "upgrade_adapters_test.moc"
