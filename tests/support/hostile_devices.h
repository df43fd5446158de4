#pragma once

// Devices that misbehave in ways the emulator's faults do not, each a small hand-written peer on
// 127.0.0.1, for the tests of the upgrade client and of `webup upgrade`.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <cstring>
#include <thread>

#include "core/protocol.h"

// Sends a reset instead of a normal close: no lingering, so the system answers with RST.
inline void reset(QTcpSocket *socket) {
  const linger now{1, 0};
  ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &now, sizeof now);
  socket->abort();
}

// A socket listening on 127.0.0.1 at a port of the system's choosing, which `address` names.
inline int loopbackListener(int backlog, sockaddr_in &address) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
      ::listen(listener, backlog) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
    qFatal("cannot listen: %s", strerror(errno));
  return listener;
}

// A device in a thread of its own that floods whoever connects, as fast as the system takes the
// bytes, until the client goes. In a thread so that the flood keeps coming while the client
// reads: a peer on the client's own event loop could only send between the client's reads.
class Flooder {
 public:
  Flooder() {
    listener_ = loopbackListener(1, address_);
    port_ = ntohs(address_.sin_port);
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
  sockaddr_in address_{};
  quint16 port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<qint64> sent_{0};
};

// A device whose queue of connections to accept is full: it accepts none, and the system drops
// every new connection's first packet, so that a connect waits on the system's retries (minutes).
class FullQueue {
 public:
  FullQueue() {
    sockaddr_in address{};
    listener_ = loopbackListener(0, address);
    port_ = ntohs(address.sin_port);
    for (int &filler : fillers_) {  // more than a backlog of 0 holds
      filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(filler, reinterpret_cast<sockaddr *>(&address), sizeof address);
    }
    QTest::qWait(100);  // the handshakes that the queue takes are done
  }
  ~FullQueue() {
    for (const int filler : fillers_) ::close(filler);
    ::close(listener_);
  }
  quint16 port() const { return port_; }

 private:
  int listener_ = -1;
  int fillers_[3] = {-1, -1, -1};
  quint16 port_ = 0;
};

enum class Peer {
  Flood,         // bytes without end, in its own thread
  EarlyAnswer,   // a ReadyFrame before the greeting, then silence
  ResetMidway,   // acks block 0, then resets the connection when block 1 comes
  StopsReading,  // never reads, and acks block after block as if it had
  NeverAnswers,  // accepts and reads, says nothing
  ClosesAtOnce,  // accepts and closes
  ResetsAtOnce,  // accepts and resets
  AlwaysReady,   // answers every frame with a ReadyFrame: block 0 again, for ever
  AsksAgain,     // answers the greeting, then acks block 0 to every frame: block 1, for ever
};
Q_DECLARE_METATYPE(Peer)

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
        socket_->write(protocol::ReadyFrame());
        break;
      case Peer::ClosesAtOnce:
        socket_->disconnectFromHost();
        break;
      case Peer::ResetsAtOnce:
        reset(socket_);
        break;
      case Peer::StopsReading:
        socket_->setReadBufferSize(1);  // else Qt reads on our behalf
        socket_->write(protocol::ReadyFrame());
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
    if (peer_ == Peer::AlwaysReady || peer_ == Peer::AsksAgain) return answerEveryFrame(bytes);
    if (peer_ != Peer::ResetMidway) return;
    // Greeting, block 0 (516 bytes), then the first byte of block 1 brings the reset.
    if (received_ == protocol::kHelloSize) socket_->write(protocol::ReadyFrame());
    if (received_ == protocol::kHelloSize + protocol::kFullFrameSize)
      socket_->write(protocol::AckFrame(0));
    if (received_ > protocol::kHelloSize + protocol::kFullFrameSize) reset(socket_);
  }
  // The greeting, then full frames: the client sends one and waits for its answer.
  void answerEveryFrame(const QByteArray &bytes) {
    pending_ += bytes.size();
    for (;;) {
      const qint64 frame = answered_ == 0 ? protocol::kHelloSize : protocol::kFullFrameSize;
      if (pending_ < frame) return;
      pending_ -= frame;
      const bool ready = peer_ == Peer::AlwaysReady || answered_ == 0;
      ++answered_;
      socket_->write(ready ? protocol::ReadyFrame() : protocol::AckFrame(0));
    }
  }
  // One answer per turn of the loop, so that the client reads each on its own.
  void ackBlindly() {
    if (!socket_ || socket_->state() != QAbstractSocket::ConnectedState) return acks_.stop();
    socket_->write(protocol::AckFrame(quint16(nextAck_++)));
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
  qint64 pending_ = 0;  // bytes of a frame not answered yet
  int answered_ = 0;
};
