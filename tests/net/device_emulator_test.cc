// The device emulator against hand-driven clients that do what a real client would not.
#include "net/device_emulator.h"

#include <sys/socket.h>

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "cli/options/fault_option.h"
#include "core/protocol.h"
#include "gui/upgrade_client.h"
#include "net/image_http_server.h"
#include "net/listen_socket.h"
#include "support/crowd.h"
#include "support/protocol_client.h"
#include "support/test_image.h"

using namespace protocol;

namespace {
struct Device {
  DeviceEmulator emulator;
  QList<DeviceEmulator::Outcome> outcomes;
  Device() {
    emulator.setQuietTime(50);
    emulator.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&emulator, &DeviceEmulator::transferEnded,
                     [this](const DeviceEmulator::Outcome &o) { outcomes << o; });
  }
};

// A client that behaves, driven by its own signals so that many can run at once: it greets,
// sends each block asked for and leaves once the device asks past the end.
struct SelfClient {
  QTcpSocket socket;
  QByteArray image, pending;
  bool done = false;
  SelfClient(quint16 port, const QByteArray &bytes) : image(bytes) {
    QObject::connect(&socket, &QTcpSocket::connected, [this] { socket.write(HelloFrame()); });
    QObject::connect(&socket, &QIODevice::readyRead, [this] {
      pending += socket.readAll();
      for (; pending.size() >= 4; pending.remove(0, 4)) {
        const Answer answer = classifyAnswer(pending.left(4));
        const quint32 block = nextBlock(answer);
        if (qint64(blockOffset(block)) > image.size()) {  // asked past the end: complete
          done = true;
          socket.disconnectFromHost();
          return;
        }
        socket.write(DataFrame(quint16(block), image.mid(blockOffset(block), kBlockSize)));
      }
    });
    socket.connectToHost(QHostAddress::LocalHost, port);
  }
};

// Events for the emulator run while a raw client, which blocks, waits: so the client waits by
// turning the event loop.
void settle(int ms = 20) { QTest::qWait(ms); }
}  // namespace

class DeviceEmulatorTest : public QObject {
  Q_OBJECT
 private slots:
  // Frames arriving in pieces, a short last block in pieces too: all put together.
  void reassemblesFramesInPieces() {
    Device device;
    ProtocolClient client(device.emulator.port());
    const QByteArray image = patternImage(700);
    client.send(HelloFrame().left(2));
    settle();
    QCOMPARE(client.ask(HelloFrame().mid(2)), ReadyFrame());
    const QByteArray block0 = DataFrame(0, QByteArrayView(image).first(512));
    client.send(block0.left(3));
    settle(10);
    client.send(block0.mid(3, 200));
    settle(10);
    QCOMPARE(client.ask(block0.mid(203)), AckFrame(0));
    const QByteArray block1 = DataFrame(1, QByteArrayView(image).sliced(512));
    client.send(block1.left(100));
    settle(10);
    QCOMPARE(client.ask(block1.mid(100)), AckFrame(1));
    client.socket().disconnectFromHost();
    QTRY_COMPARE(device.outcomes.size(), 1);
    QVERIFY(device.outcomes[0].complete);
    QVERIFY(device.outcomes[0].image == image);
  }

  void headerOnlyLastBlock() {
    Device device;
    ProtocolClient client(device.emulator.port());
    const QByteArray image = patternImage(512);
    QCOMPARE(client.ask(HelloFrame()), ReadyFrame());
    QCOMPARE(client.ask(DataFrame(0, image)), AckFrame(0));
    QCOMPARE(client.ask(DataFrame(1, {})), AckFrame(1));
    client.socket().disconnectFromHost();
    QTRY_COMPARE(device.outcomes.size(), 1);
    QVERIFY(device.outcomes[0].complete);
    QVERIFY(device.outcomes[0].image == image);
  }

  // Whatever a client does wrong, it leaves nothing saved, and the next client is served.
  void survivesBadClients_data() {
    QTest::addColumn<QByteArray>("script");  // sent after connecting, in one go
    QTest::addColumn<bool>("greet");         // greet properly first
    QTest::addColumn<QString>("leave");      // "wait" for the device to close, "close", "reset"
    QTest::newRow("garbage instead of a greeting")
        << QByteArray("GET / HTTP/1.0\r\n\r\n") << false << "wait";
    QTest::newRow("a greeting too long") << QByteArray(7, char(0xFF)) << false << "wait";
    QTest::newRow("flood after the greeting") << QByteArray(300000, 'x') << true << "wait";
    QTest::newRow("two frames without waiting")
        << DataFrame(0, patternImage(512)) + DataFrame(1, patternImage(10)) << true << "wait";
    QTest::newRow("a frame for the wrong block")
        << DataFrame(5, patternImage(512)) << true << "wait";
    QTest::newRow("a second greeting") << HelloFrame() << true << "wait";
    // Silent clients are dropped after the idle time. Half a frame looks like a short last
    // block and is acknowledged, but a client that then neither goes nor speaks is dropped too.
    QTest::newRow("half a greeting, then silence") << HelloFrame().left(3) << false << "wait";
    QTest::newRow("half a header, then silence")
        << DataFrame(0, patternImage(512)).left(2) << true << "wait";
    QTest::newRow("half a frame, then silence")
        << DataFrame(0, patternImage(512)).left(300) << true << "wait";
    QTest::newRow("leaves after a full block")
        << DataFrame(0, patternImage(512)) << true << "close";
    QTest::newRow("leaves in the middle of a frame")
        << DataFrame(0, patternImage(512)).left(300) << true << "close";
    QTest::newRow("leaves before greeting") << QByteArray() << false << "close";
    QTest::newRow("resets in the middle of a frame")
        << DataFrame(0, patternImage(512)).left(300) << true << "reset";
    QTest::newRow("resets after a full block")
        << DataFrame(0, patternImage(512)) << true << "reset";
  }
  void survivesBadClients() {
    QFETCH(QByteArray, script);
    QFETCH(bool, greet);
    QFETCH(QString, leave);
    Device device;
    device.emulator.setIdleTimeout(500);
    device.emulator.setGreetingTime(500);
    {
      ProtocolClient bad(device.emulator.port());
      if (greet) QCOMPARE(bad.ask(HelloFrame()), ReadyFrame());
      bad.send(script);
      if (leave == "reset") {
        const linger now{1, 0};  // no lingering: the system sends RST
        ::setsockopt(int(bad.socket().socketDescriptor()), SOL_SOCKET, SO_LINGER, &now, sizeof now);
      }
      if (leave == "wait")
        QVERIFY(bad.closedByDevice());
      else
        bad.socket().abort();
    }
    QTRY_COMPARE(device.outcomes.size(), 1);
    QVERIFY(!device.outcomes[0].complete);
    QVERIFY(device.outcomes[0].image.isEmpty());
    QVERIFY(!device.outcomes[0].reason.isEmpty());

    ProtocolClient good(device.emulator.port());
    QCOMPARE(good.ask(HelloFrame()), ReadyFrame());
    QCOMPARE(good.ask(DataFrame(0, patternImage(3))), AckFrame(0));
    good.socket().disconnectFromHost();
    QTRY_COMPARE(device.outcomes.size(), 2);
    QVERIFY(device.outcomes[1].complete);
    QCOMPARE(device.outcomes[1].image, patternImage(3));
  }

  // Many clients at once, one of them vanishing: each is served in turn, and every complete
  // image is exactly one client's.
  void manyClientsAtOnce() {
    Device device;
    std::vector<std::unique_ptr<SelfClient>> clients;
    QList<QByteArray> sent;
    for (int i = 0; i < 12; ++i) {
      sent << QByteArray(97 * (i + 1), char('a' + i));  // 1 to 3 blocks each
      clients.push_back(std::make_unique<SelfClient>(device.emulator.port(), sent.last()));
    }
    {
      ProtocolClient vanishing(device.emulator.port());
      vanishing.socket().abort();
    }
    QTRY_COMPARE_WITH_TIMEOUT(device.outcomes.size(), 13, 20000);
    QList<QByteArray> complete;
    for (const DeviceEmulator::Outcome &outcome : device.outcomes)
      if (outcome.complete)
        complete << outcome.image;
      else
        QVERIFY(outcome.image.isEmpty());
    std::sort(complete.begin(), complete.end());
    std::sort(sent.begin(), sent.end());
    QCOMPARE(complete, sent);
    for (const auto &client : clients) QVERIFY(client->done);
  }

  // A short frame taken as the last block, then followed by more bytes, was a cut frame.
  void bytesAfterTheLastBlockFailTheTransfer() {
    Device device;
    ProtocolClient client(device.emulator.port());
    QCOMPARE(client.ask(HelloFrame()), ReadyFrame());
    const QByteArray frame = DataFrame(0, patternImage(512));
    QCOMPARE(client.ask(frame.left(100)), AckFrame(0));  // taken after the quiet time
    client.send(frame.mid(100));
    QVERIFY(client.closedByDevice());
    QTRY_COMPARE(device.outcomes.size(), 1);
    QVERIFY(!device.outcomes[0].complete);
  }

  // A client that breaks the exchange is dropped, and the reason says how, in the words the
  // emulator's log has always used.
  void refusalsSayWhy_data() {
    QTest::addColumn<QList<QByteArray>>("sends");  // each waits for its answer before the next
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("reason");
    const QByteArray block0 = DataFrame(0, patternImage(512)),
                     block1 = DataFrame(1, patternImage(7));
    const QString noGreeting = "the client did not greet with FF FF FF FF FF FF";
    QTest::newRow("garbage") << QList<QByteArray>{"GET / HTTP/1.1\r\n\r\n"} << "" << noGreeting;
    QTest::newRow("a greeting and a frame at once")
        << QList<QByteArray>{HelloFrame() + block0} << "" << noGreeting;
    QTest::newRow("a frame for the wrong block") << QList<QByteArray>{HelloFrame(), block1} << ""
                                                 << "expected a frame for block 0";
    QTest::newRow("a second greeting")
        << QList<QByteArray>{HelloFrame(), block0, HelloFrame()} << ""
        << "expected a frame for block 1";
    QTest::newRow("two frames at once") << QList<QByteArray>{HelloFrame(), block0 + block1} << ""
                                        << "more than one frame without waiting";
    QTest::newRow("a byte after the last block")
        << QList<QByteArray>{HelloFrame(), block0, block1, QByteArray(1, '\0')} << ""
        << "bytes arrived after the last block";
    // The device did not take block 1 (it asked past the end): a client that goes on with
    // block 2 is refused, since block 1 is still the one it wants.
    QTest::newRow("past:1, then block 2")
        << QList<QByteArray>{HelloFrame(), block0, DataFrame(1, patternImage(512)),
                             DataFrame(2, patternImage(9))}
        << "past:1"
        << "expected a frame for block 1";
  }
  void refusalsSayWhy() {
    QFETCH(QList<QByteArray>, sends);
    QFETCH(QString, fault);
    QFETCH(QString, reason);
    Device device;
    if (!fault.isEmpty()) device.emulator.setFault(*parseFault(fault));
    ProtocolClient client(device.emulator.port());
    for (const QByteArray &bytes : sends) client.ask(bytes);
    QVERIFY(client.closedByDevice());
    QTRY_COMPARE(device.outcomes.size(), 1);
    QVERIFY(!device.outcomes[0].complete);
    QCOMPARE(device.outcomes[0].reason, reason);
  }

  // A port already taken: both servers of the net layer say so in the system's words and keep
  // its errno.
  void busyPortKeepsItsErrno_data() {
    QTest::addColumn<bool>("http");
    QTest::newRow("the emulator") << false;
    QTest::newRow("the HTTP face") << true;
  }
  void busyPortKeepsItsErrno() {
    QFETCH(bool, http);
    QTcpServer busy;
    QVERIFY(busy.listen(QHostAddress::LocalHost, 0));
    DeviceEmulator device;
    ImageHttpServer server;
    try {
      if (http)
        server.listen(QHostAddress::LocalHost, busy.serverPort());
      else
        device.listen(QHostAddress::LocalHost, busy.serverPort());
      QFAIL("listened on a port that is taken");
    } catch (const ListenError &error) {
      QCOMPARE(error.error(), EADDRINUSE);
      QCOMPARE(error.message(), QString("Address already in use"));
    }
  }

  // One client at a time: a second waits, connected, and is served when the first is done.
  void secondClientWaitsItsTurn() {
    Device device;
    ProtocolClient first(device.emulator.port());
    QCOMPARE(first.ask(HelloFrame()), ReadyFrame());
    ProtocolClient second(device.emulator.port());
    second.send(HelloFrame());
    // An answer the device wrote to the second is in the second's socket as soon as it is
    // written: on loopback a write arrives at once. What is there when the first's transfer ends
    // is all it said to the second meanwhile.
    qint64 answeredMeanwhile = -1;
    connect(&device.emulator, &DeviceEmulator::transferEnded, this, [&] {
      char byte;
      if (answeredMeanwhile < 0)
        answeredMeanwhile = second.socket().bytesAvailable() +
                            std::max<qint64>(0, ::recv(int(second.socket().socketDescriptor()),
                                                       &byte, 1, MSG_PEEK | MSG_DONTWAIT));
    });
    QCOMPARE(first.ask(DataFrame(0, patternImage(kBlockSize))), AckFrame(0));
    first.socket().disconnectFromHost();
    QByteArray got;
    QTRY_VERIFY_WITH_TIMEOUT((got += second.socket().readAll()).size() >= 4, 5000);
    QCOMPARE(answeredMeanwhile, 0);
    QCOMPARE(got, ReadyFrame());
  }

  // A client being served that has not said a word gives way at once to one that greets, and
  // is reported; the one that greets is answered well within its own answer time.
  void silentClientGivesWayToOneThatGreets() {
    Device device;
    QSignalSpy served(&device.emulator, &DeviceEmulator::clientConnected);
    ProtocolClient silent(device.emulator.port());
    QVERIFY(served.wait(5000));  // the silent one is served first
    ProtocolClient real(device.emulator.port());
    QCOMPARE(real.ask(HelloFrame()), ReadyFrame());
    QVERIFY(silent.closedByDevice());
    QCOMPARE(device.outcomes.size(), 1);
    QVERIFY(!device.outcomes[0].complete);
    QCOMPARE(device.outcomes[0].reason, QString("it said nothing while another client greeted"));
  }

  // A crowd of clients that never greet, silent or with one byte of a greeting, many more than
  // may wait: each is dropped within the greeting time, and a real client among them is served
  // as if they were not there.
  void crowdOfSilentClientsNeverHoldsARealOne() {
    Device device;
    device.emulator.setGreetingTime(300);
    std::vector<std::unique_ptr<ProtocolClient>> crowd;
    for (int i = 0; i < 3 * DeviceEmulator::kMaxWaiting; ++i) {
      crowd.push_back(std::make_unique<ProtocolClient>(device.emulator.port()));
      if (i % 2) crowd.back()->send(HelloFrame().left(1));
    }
    SelfClient real(device.emulator.port(), patternImage(1500));
    QTRY_VERIFY_WITH_TIMEOUT(real.done, 2000);
    for (int i = 0; i < 2 * DeviceEmulator::kMaxWaiting; ++i)
      crowd.push_back(std::make_unique<ProtocolClient>(device.emulator.port()));
    for (const auto &client : crowd) QVERIFY(client->closedByDevice());
    const auto complete = std::find_if(device.outcomes.cbegin(), device.outcomes.cend(),
                                       [](const DeviceEmulator::Outcome &o) { return o.complete; });
    QVERIFY(complete != device.outcomes.cend());
    QCOMPARE(complete->image, patternImage(1500));
  }

  // The client being served has the greeting time to greet, also when it sends half a greeting.
  void clientThatDoesNotGreetInTimeIsDropped_data() {
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("nothing") << QByteArray();
    QTest::newRow("half a greeting") << HelloFrame().left(3);
  }
  void clientThatDoesNotGreetInTimeIsDropped() {
    QFETCH(QByteArray, sent);
    Device device;
    device.emulator.setGreetingTime(200);
    ProtocolClient client(device.emulator.port());
    client.send(sent);
    QVERIFY(client.closedByDevice());
    QTRY_COMPARE(device.outcomes.size(), 1);
    QCOMPARE(device.outcomes[0].reason, QString("the client did not greet within 200 ms"));
  }

  // Each frame has the idle time from the answer that asks for it, and bytes that trickle in do
  // not stretch it; after the last block the client has as long to leave.
  void framesHaveADeadline_data() {
    QTest::addColumn<QList<QByteArray>>("sends");  // each waits for its answer before the next
    QTest::addColumn<bool>("drip");                // then block 1 a byte every 10 ms
    QTest::addColumn<QString>("reason");
    const QByteArray block0 = DataFrame(0, patternImage(512));
    const QString late =
        "block %1 did not come whole within 300 ms of the answer that asked for it";
    QTest::newRow("silent after the greeting")
        << QList<QByteArray>{HelloFrame()} << false << late.arg(0);
    QTest::newRow("silent after block 0")
        << QList<QByteArray>{HelloFrame(), block0} << false << late.arg(1);
    QTest::newRow("block 1 a byte at a time")
        << QList<QByteArray>{HelloFrame(), block0} << true << late.arg(1);
    QTest::newRow("stays after the last block")
        << QList<QByteArray>{HelloFrame(), DataFrame(0, patternImage(7))} << false
        << "the client did not leave within 300 ms of the last answer";
  }
  void framesHaveADeadline() {
    QFETCH(QList<QByteArray>, sends);
    QFETCH(bool, drip);
    QFETCH(QString, reason);
    Device device;
    device.emulator.setIdleTimeout(300);
    ProtocolClient client(device.emulator.port());
    for (const QByteArray &bytes : sends) QCOMPARE(client.ask(bytes).size(), 4);
    const QByteArray block1 = DataFrame(1, patternImage(512));
    QTimer dripping;
    qsizetype sent = 0;
    QObject::connect(&dripping, &QTimer::timeout, [&] { client.send(block1.mid(sent++, 1)); });
    if (drip) dripping.start(10);
    QVERIFY(client.closedByDevice());
    QTRY_COMPARE(device.outcomes.size(), 1);
    QVERIFY(!device.outcomes[0].complete);
    QCOMPARE(device.outcomes[0].reason, reason);
  }

  // Crowds that take the device and never upgrade, from the real client's own address, more
  // than may wait: five real upgrades in a row by the project's client, with its real answer
  // time, each get through as if the crowd were not there.
  void crowdsNeverHoldARealUpgrade_data() { crowdRows(DeviceEmulator::kMaxWaiting + 1, 20); }
  void crowdsNeverHoldARealUpgrade() {
    QFETCH(int, kind);
    QFETCH(int, count);
    Device device;
    Crowd crowd("127.0.0.1", device.emulator.port(), count, Crowd::Kind(kind));
    settle(200);  // the device has heard them all
    for (int run = 0; run < 5; ++run) {
      UpgradeClient client;
      client.setTimeout(3000);
      const QByteArray image = patternImage(20000, run);
      client.start("127.0.0.1", QString::number(device.emulator.port()), image);
      QTRY_VERIFY_WITH_TIMEOUT(client.session().outcome().kind != UpgradeOutcome::Running &&
                                   client.session().situation() == UpgradeSession::Idle,
                               10000);
      QVERIFY2(client.session().outcome().kind == UpgradeOutcome::Complete,
               qPrintable(QString("upgrade %1 of 5: outcome %2 after %3 blocks")
                              .arg(run + 1)
                              .arg(int(client.session().outcome().kind))
                              .arg(client.session().outcome().framesSent)));
      const auto complete = std::find_if(
          device.outcomes.cbegin(), device.outcomes.cend(),
          [&](const DeviceEmulator::Outcome &o) { return o.complete && o.image == image; });
      QVERIFY(complete != device.outcomes.cend());
    }
  }
};

QTEST_GUILESS_MAIN(DeviceEmulatorTest)
#include "device_emulator_test.moc"
