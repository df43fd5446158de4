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
#include "net/upgrade_client.h"
#include "support/test_image.h"

using namespace protocol;

namespace {
// Sends a reset instead of a normal close: no lingering, so the system answers with RST.
void reset(QTcpSocket *socket) {
  const linger now{1, 0};
  ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &now, sizeof now);
  socket->abort();
}

// A device in a thread of its own that floods whoever connects, as fast as the system takes the
// bytes, until the client goes. In a thread so that the flood keeps coming while the client
// reads: a peer on the client's own event loop could only send between the client's reads.
class Flooder {
 public:
  Flooder() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length) != 0)
      qFatal("cannot listen: %s", strerror(errno));
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      // All 0xAA: any four of these bytes taken on their own would read as a ReadyFrame.
      const QByteArray chunk(64 * 1024, char(0xAA));
      while (!stop_) {
        const ssize_t n = ::send(client, chunk.constData(), size_t(chunk.size()), MSG_NOSIGNAL);
        if (n <= 0) break;
        sent_ += n;
      }
      ::close(client);
    });
  }
  ~Flooder() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);  // wakes an accept() that never got a client
    thread_.join();
    ::close(listener_);
  }
  quint16 port() const { return port_; }
  qint64 sent() const { return sent_; }

 private:
  int listener_ = -1;
  quint16 port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<qint64> sent_{0};
};

enum class Peer {
  Flood,         // bytes without end, in its own thread
  EarlyAnswer,   // a ReadyFrame before the greeting, then silence
  ResetMidway,   // acks block 0, then resets the connection when block 1 comes
  StopsReading,  // never reads, and acks block after block as if it had
  NeverAnswers,  // accepts and reads, says nothing
  ClosesAtOnce,  // accepts and closes
  ResetsAtOnce,  // accepts and resets
};
}  // namespace
Q_DECLARE_METATYPE(Peer)

namespace {

// A hand-written device on the client's event loop.
class Device : public QObject {
 public:
  explicit Device(Peer peer) : peer_(peer) {
    QVERIFY(server_.listen(QHostAddress::LocalHost, 0));
    if (peer == Peer::StopsReading) {
      // A small window, inherited by the accepted connection, fills after a few frames.
      const int small = 4096;
      ::setsockopt(int(server_.socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    connect(&server_, &QTcpServer::newConnection, this, &Device::accept);
    acks_.setInterval(0);
    connect(&acks_, &QTimer::timeout, this, &Device::ackBlindly);
  }
  quint16 port() const { return server_.serverPort(); }
  qint64 received() const { return received_; }
  int accepted() const { return accepted_; }

 private:
  void accept() {
    ++accepted_;
    socket_ = server_.nextPendingConnection();
    switch (peer_) {
      case Peer::EarlyAnswer:
        socket_->write(ReadyFrame());
        break;
      case Peer::ClosesAtOnce:
        socket_->disconnectFromHost();
        break;
      case Peer::ResetsAtOnce:
        reset(socket_);
        break;
      case Peer::StopsReading:
        socket_->setReadBufferSize(1);  // else Qt reads on our behalf
        socket_->write(ReadyFrame());
        acks_.start();
        break;
      default:
        break;
    }
    if (peer_ != Peer::StopsReading) connect(socket_, &QIODevice::readyRead, this, &Device::read);
    connect(socket_, &QAbstractSocket::disconnected, &acks_, &QTimer::stop);
  }
  void read() {
    const QByteArray bytes = socket_->readAll();
    received_ += bytes.size();
    if (peer_ != Peer::ResetMidway) return;
    // Greeting, block 0 (516 bytes), then the first byte of block 1 brings the reset.
    if (received_ == kHelloSize) socket_->write(ReadyFrame());
    if (received_ == kHelloSize + kFullFrameSize) socket_->write(AckFrame(0));
    if (received_ > kHelloSize + kFullFrameSize) reset(socket_);
  }
  // One answer per turn of the loop, so that the client reads each on its own.
  void ackBlindly() {
    if (!socket_ || socket_->state() != QAbstractSocket::ConnectedState) return acks_.stop();
    socket_->write(AckFrame(quint16(nextAck_++)));
    socket_->flush();
    if (nextAck_ == 65535) acks_.stop();
  }

  Peer peer_;
  QTcpServer server_;
  QPointer<QTcpSocket> socket_;
  QTimer acks_;
  int nextAck_ = 0;
  int accepted_ = 0;
  qint64 received_ = 0;
};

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
