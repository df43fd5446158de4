// The upgrade client against the device emulator over 127.0.0.1, each on a free port.
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include "cli/options/fault_option.h"
#include "core/errors.h"
#include "core/lang.h"
#include "core/lang_rows.h"
#include "gui/upgrade_client.h"
#include "net/device_emulator.h"
#include "support/test_image.h"

namespace {
// One client and one device, and what each ended with.
struct Bench {
  DeviceEmulator device;
  UpgradeClient client;
  TLangList lang;
  QStringList texts;  // as the window would show them, panel by panel
  // Every value progressChanged emits, in order; the tests compare either the whole list or only
  // its last entry.
  QList<int> progress;
  // Starts true, so a run that never changes the button still passes the "button on" checks;
  // connectionRefused relies on no change being emitted at all.
  bool button = true;
  // Stays empty until the device ends a transfer, so waiting on it also waits for the device's
  // side, which ends apart from the client's.
  std::optional<DeviceEmulator::Outcome> outcome;
  // Counts each connection the device accepts; a second click after a halted session must make
  // this 2.
  int clients = 0;

  // Loads the language table so that each key the client shows is recorded as its English text,
  // and listens on port 0 so the system picks a free port, which start() reads back through
  // device.port().
  explicit Bench(int timeout) {
    LoadUpgradeLang(lang);
    client.setTimeout(timeout);
    device.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&client, &UpgradeClient::textShown, [this](int panel, const QString &key) {
      // Each shown text becomes "panel: text", so panel 1 with lang_NowConn gives "1: Connecting",
      // the form that kConnecting and the other constants below expect.
      texts << QString("%1: %2").arg(panel).arg(lang.GetLang(key));
    });
    QObject::connect(&client, &UpgradeClient::progressChanged, [this](int p) { progress << p; });
    QObject::connect(&client, &UpgradeClient::buttonEnabledChanged,
                     [this](bool on) { button = on; });
    QObject::connect(&device, &DeviceEmulator::transferEnded,
                     [this](const DeviceEmulator::Outcome &o) { outcome = o; });
    QObject::connect(&device, &DeviceEmulator::clientConnected, [this] { ++clients; });
  }
  void start(const QByteArray &image) {
    client.start("127.0.0.1", QString::number(device.port()), image);
  }
  // Idle or halted with the connection still open are the only situations in which the client
  // waits for nothing more; tests pair this with outcome because the device may end later.
  bool settled() const {
    const auto s = client.session().situation();
    return s == UpgradeSession::Idle || s == UpgradeSession::HaltedWhileConnected;
  }
};

// The text after "0: " begins with its own space, hence the two spaces in kDone and kTimeout.
const QString kConnecting = "1: Connecting", kConnected = "1: Connected",
              kNoConn = "1: Not Connected", kDone = "0:  Upgrade complete.",
              kTimeout = "0:  receive timeout!";

// One event's signal as "name(what it shows)", for following the order of events.
QString describe(const char *name, const UpgradeShownList &shown) {
  // For example, an event that shows "1 lang_YesConn" and then disables the button comes out as
  // "connected(1 lang_YesConn, off)".
  QStringList parts;
  for (const UpgradeShown &a : shown) {
    switch (a.kind) {
      case UpgradeShown::SetProgress:
        parts << QString("bar %1").arg(a.value);
        break;
      case UpgradeShown::ShowText:
        parts << QString("%1 %2").arg(a.value).arg(a.key);
        break;
      case UpgradeShown::EnableButton:
        parts << "on";
        break;
      case UpgradeShown::DisableButton:
        parts << "off";
        break;
      // Any other kind prints as a marker, so an unexpected kind makes the comparison of event
      // lists fail instead of vanishing.
      default:
        parts << "<not shown>";
    }
  }
  return QString("%1(%2)").arg(name, parts.join(", "));
}

// The probe server closes when it goes out of scope, so the port it held has no listener here when
// a client connects; it returns 0 if no port could be taken.
quint16 closedPort() {
  QTcpServer probe;
  if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
  return probe.serverPort();
}
}  // namespace

class UpgradeTransferTest : public QObject {
  Q_OBJECT
 private slots:
  // The sizes sit around the 512-byte block size: 511 fits in one block, while 512 and 513 need
  // two. 33553919 is one byte short of 65535 full blocks, so it takes exactly 65535 blocks.
  void wholeImages_data() {
    QTest::addColumn<qint64>("size");
    for (qint64 size : {1ll, 511ll, 512ll, 513ll, 1000ll, 1024ll, 5000ll, 131072ll, 33553919ll})
      QTest::addRow("%lld bytes", size) << size;
  }
  void wholeImages() {
    QFETCH(qint64, size);
    Bench bench(5000);
    const QByteArray image = patternImage(size);
    bench.start(image);
    // The two-minute limit covers the largest image over the loopback.
    QTRY_VERIFY_WITH_TIMEOUT(bench.settled() && bench.outcome, 120000);
    QCOMPARE(bench.texts, QStringList({kConnecting, kConnected, kDone, kNoConn}));
    QVERIFY(bench.outcome->complete);
    QVERIFY(bench.outcome->image == image);
    // One more block than the whole blocks the size holds: 1000 bytes give 1000/512 + 1 = 2, and
    // 512 bytes give 2, the second being empty.
    QCOMPARE(bench.outcome->blocks, int(size / 512 + 1));
    // After a complete transfer the bar goes back to 0.
    QCOMPARE(bench.progress.last(), 0);
    QVERIFY(bench.button);
  }

  // Each fault ends the way the user is told; the device never keeps a partial image.
  void faults_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<int>("lastProgress");  // -1: none shown
    const QStringList timedOut = {kConnecting, kConnected, kTimeout, kNoConn};
    const QStringList done = {kConnecting, kConnected, kDone, kNoConn};
    QTest::newRow("silent") << "silent" << 300 << timedOut << false << -1;
    QTest::newRow("greeting answered in two pieces") << "split" << 300 << timedOut << false << -1;
    QTest::newRow("two answers in one write") << "double" << 300 << timedOut << false << -1;
    // The progress values are whole blocks sent as a percentage of the image, rounded down: for
    // 2000 bytes, block 0 gives 512*100/2000 = 25.6, shown as 25.
    QTest::newRow("answer to block 1 in two pieces") << "split:1" << 300 << timedOut << false << 25;
    QTest::newRow("two acks of block 0 at once") << "double:0" << 300 << timedOut << false << 0;
    // When the device closes, the disconnection is shown before the time-out, the reverse of the
    // other failing rows.
    QTest::newRow("device closes after block 1")
        << "close:1" << 300 << QStringList{kConnecting, kConnected, kNoConn, kTimeout} << false
        << 25;
    QTest::newRow("ready after block 1 starts over") << "ready:1" << 3000 << done << true << 0;
    QTest::newRow("ack past the end after the last block") << "past:3" << 3000 << done << true << 0;
    // The client believes it is done, as the protocol has it; the device knows better.
    QTest::newRow("ack past the end after block 1") << "past:1" << 3000 << done << false << 0;
    QTest::newRow("slow device within the time") << "slow:50" << 3000 << done << true << 0;
    // A 1000 ms answer delay against a 200 ms time-out.
    QTest::newRow("slow device past the time") << "slow:1000" << 200 << timedOut << false << -1;
  }
  void faults() {
    QFETCH(QString, fault);
    QFETCH(int, timeout);
    QFETCH(QStringList, texts);
    QFETCH(bool, complete);
    QFETCH(int, lastProgress);
    Bench bench(timeout);
    // The fault names are the same strings the command line's --fault option parses.
    bench.device.setFault(*parseFault(fault));
    const QByteArray image = patternImage(2000);  // blocks 0 to 2 full, block 3 short
    bench.start(image);
    QTRY_VERIFY_WITH_TIMEOUT(bench.settled() && bench.outcome, 10000);
    QCOMPARE(bench.texts, texts);
    QCOMPARE(bench.outcome->complete, complete);
    if (complete) QVERIFY(bench.outcome->image == image);
    // value() falls back to -1 when no progress was emitted, which matches the column's -1 for
    // "none shown".
    QCOMPARE(bench.progress.value(bench.progress.size() - 1, -1), lastProgress);
    QVERIFY(bench.button);
  }

  void readyAfterBlockSendsTheImageAgain() {
    Bench bench(3000);
    bench.device.setFault({DeviceEmulator::Fault::ReadyAfter, 1});
    bench.start(patternImage(2000));
    QTRY_VERIFY_WITH_TIMEOUT(bench.outcome, 10000);
    QCOMPARE(bench.outcome->blocks, 6);  // 0, 1, then 0 to 3 again
    // Whole blocks over 2000 bytes: 512 gives 25, 1024 gives 51, 1536 gives 76; the device's ready
    // after block 1 sends the bar back to 0 and the image round starts again.
    QCOMPARE(bench.progress, QList<int>({0, 25, 0, 25, 51, 76, 0}));
  }

  // The one test that waits the real time-out.
  void realTimeOut() {
    // No setTimeout call here, unlike Bench, so the client's own default answer time applies.
    DeviceEmulator device;
    device.setFault({DeviceEmulator::Fault::Silent});
    device.listen(QHostAddress::LocalHost, 0);
    UpgradeClient client;
    using Clock = UpgradeSession::Clock;
    QStringList keys;
    std::optional<Clock::time_point> deadline, timedOutAt;
    connect(&client, &UpgradeClient::textShown, [&](int, const QString &key) {
      keys << key;
      // Taken when the connection is shown, so this is the deadline set for the greeting's answer.
      if (key == "lang_YesConn") deadline = client.session().deadline();  // the greeting's
      if (key == "lang_RcvOut") timedOutAt = Clock::now();
    });
    const Clock::time_point started = Clock::now();
    client.start("127.0.0.1", QString::number(device.port()), patternImage(1000));
    QTRY_VERIFY_WITH_TIMEOUT(keys.contains("lang_RcvOut"), 8000);
    QCOMPARE(keys, QStringList({"lang_NowConn", "lang_YesConn", "lang_RcvOut", "lang_NoConn"}));
    // Not before its time: the deadline it waited for is the whole answer time after the greeting.
    QVERIFY(deadline && *deadline - started >= std::chrono::milliseconds(3000));
    // Both are optionals: an empty timedOutAt compares as less than a set deadline, so a time-out
    // that was never seen fails here.
    QVERIFY(timedOutAt >= deadline);
  }

  // Each event comes out as one signal of its own with what it shows. A close that the session
  // makes itself shows as a disconnection, right after what its event shows.
  void perEventSignals_data() {
    QTest::addColumn<QString>("fault");  // "refused": nobody listens
    QTest::addColumn<QStringList>("events");
    // The part every connecting run shares; the button goes off once connected.
    const QStringList connect = {"connecting(1 lang_NowConn)", "connected(1 lang_YesConn, off)"};
    QTest::newRow("complete") << ""
                              << connect + QStringList{"answer(bar 0)", "answer(bar 85)",
                                                       "answer(bar 0, on, 0 lang_UpOk)",
                                                       "disconnected(1 lang_NoConn)"};
    QTest::newRow("time-out") << "silent"
                              << connect + QStringList{"timeout(0 lang_RcvOut, on)",
                                                       "disconnected(1 lang_NoConn)"};
    QTest::newRow("refused") << "refused"
                             << QStringList{"connecting(1 lang_NowConn)", "error(1 lang_NoConn)"};
  }
  void perEventSignals() {
    QFETCH(QString, fault);
    QFETCH(QStringList, events);
    Bench bench(300);
    // An empty fault means a device without faults; "refused" is handled by using a port with no
    // listener instead.
    if (fault != "refused" && !fault.isEmpty()) bench.device.setFault(*parseFault(fault));
    QStringList seen;
    UpgradeClient &c = bench.client;
    // name is a string literal, so copying the pointer into each logging lambda keeps it valid for
    // as long as the connections last.
    const auto log = [&](const char *name) {
      return [&seen, name](const UpgradeShownList &shown) { seen << describe(name, shown); };
    };
    connect(&c, &UpgradeClient::connectingShown, log("connecting"));
    connect(&c, &UpgradeClient::connectedShown, log("connected"));
    connect(&c, &UpgradeClient::answerShown, log("answer"));
    connect(&c, &UpgradeClient::disconnectedShown, log("disconnected"));
    connect(&c, &UpgradeClient::errorShown, log("error"));
    connect(&c, &UpgradeClient::timeoutShown, log("timeout"));
    const QString port =
        fault == "refused" ? QString::number(closedPort()) : QString::number(bench.device.port());
    // An accepted click returns nothing to show; from then on, what is shown arrives only through
    // the per-event signals.
    QCOMPARE(c.start("127.0.0.1", port, patternImage(600)), UpgradeShownList());
    // Waits for at least the expected number of events, so an extra or a missing event shows up as
    // a list mismatch.
    QTRY_VERIFY(bench.settled() && seen.size() >= events.size());
    QCOMPARE(seen, events);
  }

  // A refused click gives back what it shows; the caller shows it its own way.
  void refusedClickReturnsItsText() {
    UpgradeClient client;
    // Port 0 is refused before any connection is made, and the refusal is returned instead of
    // emitted.
    const UpgradeShownList shown = client.start("127.0.0.1", "0", patternImage(10));
    QCOMPARE(describe("click", shown), "click(0 lang_PortRange)");
  }

  // Abandoned, the client drops the connection and tells no one; the device sees it leave.
  void abandonTellsNoOne() {
    Bench bench(300);
    // A 100 ms answer delay keeps the client waiting for an answer long enough to be abandoned
    // mid-transfer.
    bench.device.setFault(*parseFault("slow:100"));
    bench.start(patternImage(2000));
    QTRY_COMPARE(bench.client.session().situation(), UpgradeSession::AwaitingAnswer);
    // A snapshot of the texts so far; abandoning must add none.
    const QStringList texts = bench.texts;
    int events = 0;  // anything the window would show
    UpgradeClient *c = &bench.client;
    const auto count = [&] { ++events; };
    // The six per-event signals, plus progress and button changes, all feed one counter that must
    // stay at 0.
    for (auto shown : {&UpgradeClient::connectingShown, &UpgradeClient::connectedShown,
                       &UpgradeClient::answerShown, &UpgradeClient::disconnectedShown,
                       &UpgradeClient::errorShown, &UpgradeClient::timeoutShown})
      connect(c, shown, count);
    connect(c, &UpgradeClient::progressChanged, count);
    connect(c, &UpgradeClient::buttonEnabledChanged, count);
    bench.client.abandon();
    QTRY_VERIFY(bench.outcome);
    // Nothing is left to come: the device, which has seen the client leave, drops the slow answer
    // it held, and the session has no deadline whose time-out it could show.
    QVERIFY(!bench.client.session().deadline());
    QVERIFY(!bench.outcome->complete);
    QCOMPARE(bench.texts, texts);
    QCOMPARE(events, 0);
    QCOMPARE(bench.client.session().situation(), UpgradeSession::Idle);
  }

  void connectionRefused() {
    quint16 port;
    {
      QTcpServer probe;
      QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
      port = probe.serverPort();
    }
    UpgradeClient client;
    QStringList keys;
    QList<bool> buttons;
    connect(&client, &UpgradeClient::textShown, [&](int, const QString &key) { keys << key; });
    connect(&client, &UpgradeClient::buttonEnabledChanged, [&](bool on) { buttons << on; });
    client.start("127.0.0.1", QString::number(port), patternImage(1000));
    QTRY_COMPARE(client.session().situation(), UpgradeSession::Idle);
    QCOMPARE(keys, QStringList({"lang_NowConn", "lang_NoConn"}));
    QVERIFY(buttons.isEmpty());  // never disabled
  }

  // An empty host fails before any connecting text is shown; only the disconnected text appears.
  void emptyHostNeverConnects() {
    UpgradeClient client;
    QStringList keys;
    connect(&client, &UpgradeClient::textShown, [&](int, const QString &key) { keys << key; });
    client.start("", "1501", patternImage(1000));
    QTRY_COMPARE(client.session().situation(), UpgradeSession::Idle);
    QCOMPARE(keys, QStringList({"lang_NoConn"}));
  }

  void portRefusedBeforeConnecting_data() {
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("key");
    // Every row is a port outside 1 to 65535, refused with lang_PortRange.
    QTest::newRow("70000 would wrap to 4464") << "70000"
                                              << "lang_PortRange";
    QTest::newRow("0") << "0"
                       << "lang_PortRange";
    QTest::newRow("negative") << "-1501"
                              << "lang_PortRange";
  }
  void portRefusedBeforeConnecting() {
    QFETCH(QString, port);
    QFETCH(QString, key);
    UpgradeClient client;
    QStringList keys;
    connect(&client, &UpgradeClient::textShown, [&](int, const QString &k) { keys << k; });
    client.start("127.0.0.1", port, patternImage(10));
    // Checked without waiting: the refusal happens within start() itself.
    QCOMPARE(keys, QStringList({key}));
    QCOMPARE(client.session().situation(), UpgradeSession::Idle);
  }

  void unreadablePortThrowsAfterClosing() {
    Bench bench(3000);
    bench.start(QByteArray());  // halts with the connection open
    QTRY_COMPARE(bench.client.session().situation(), UpgradeSession::HaltedWhileConnected);
    try {
      // The trailing space makes the port unreadable; start() first closes the connection left
      // open by the halted session, then throws.
      bench.client.start("127.0.0.1", "1501 ", patternImage(10));
      QFAIL("no error");
    } catch (const WebupError &error) {
      QCOMPARE(error.message(), "'1501 ' is not a valid integer value");
    }
    // The close before the throw still shows the disconnected text.
    QCOMPARE(bench.texts.last(), kNoConn);
    QCOMPARE(bench.client.session().situation(), UpgradeSession::Idle);
  }

  // An empty image: greeted, answered, nothing sent; the connection stays until the next click,
  // which closes it and connects anew.
  void emptyImageThenClickAgain() {
    Bench bench(3000);
    bench.start(QByteArray());
    QTRY_COMPARE(bench.client.session().situation(), UpgradeSession::HaltedWhileConnected);
    QCOMPARE(bench.texts, QStringList({kConnecting, kConnected}));
    // An empty image sets the bar to 0 once and sends no block.
    QCOMPARE(bench.progress, QList<int>({0}));
    QVERIFY(bench.button);
    const QByteArray image = patternImage(700);
    // This second click closes the open connection and connects again, which the kNoConn in the
    // middle of the expected texts shows.
    bench.start(image);
    QTRY_VERIFY_WITH_TIMEOUT(bench.outcome && bench.outcome->complete, 10000);
    QCOMPARE(bench.clients, 2);
    QVERIFY(bench.outcome->image == image);
    QCOMPARE(bench.texts, QStringList({kConnecting, kConnected, kNoConn, kConnecting, kConnected,
                                       kDone, kNoConn}));
  }
};

QTEST_GUILESS_MAIN(UpgradeTransferTest)
#include "upgrade_transfer_test.moc"
