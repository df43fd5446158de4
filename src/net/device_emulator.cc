// Frames from the client carry no length. A full DataFrame is 516 bytes and is taken the moment
// it is all there. A shorter one can only be the last block (or the header alone after a last
// full block), but it could also be the front of a full frame that TCP delivered in pieces. The
// client sends one frame and then waits, so nothing else can be mixed in: the emulator takes a
// short frame once no byte has followed it for a quiet time. A frame taken too early would show
// itself, because its remainder would then arrive after the acknowledgement: any byte after the
// last block fails the transfer, so a cut frame never becomes a complete image.
#include "net/device_emulator.h"

#include <sys/socket.h>

#include "core/protocol.h"

using namespace protocol;

std::optional<DeviceEmulator::Fault> DeviceEmulator::parseFault(const QString &text) {
  static const struct {
    const char *name;
    Fault::Kind kind;
    bool needsNumber, takesNumber;
  } kinds[] = {
      {"silent", Fault::Silent, false, false},  {"split", Fault::Split, false, true},
      {"double", Fault::Double, false, true},   {"close", Fault::CloseAfter, true, true},
      {"reset", Fault::ResetAfter, true, true}, {"ready", Fault::ReadyAfter, true, true},
      {"past", Fault::PastEnd, true, true},     {"slow", Fault::Slow, true, true},
  };
  const QString name = text.section(':', 0, 0);
  const bool hasNumber = text.contains(':');
  bool ok = true;
  const int n = hasNumber ? text.section(':', 1).toInt(&ok) : -1;
  for (const auto &kind : kinds) {
    if (name != QLatin1String(kind.name)) continue;
    if (!ok || n < (hasNumber ? 0 : -1) || n > 65535) return std::nullopt;
    if (hasNumber ? !kind.takesNumber : kind.needsNumber) return std::nullopt;
    return Fault{kind.kind, n};
  }
  return std::nullopt;
}

DeviceEmulator::DeviceEmulator(QObject *parent) : QObject(parent) {
  quiet_.setSingleShot(true);
  quiet_.setInterval(25);
  idle_.setSingleShot(true);
  idle_.setInterval(10000);
  connect(&server_, &QTcpServer::newConnection, this, &DeviceEmulator::acceptWaiting);
  connect(&quiet_, &QTimer::timeout, this, [this] { takeFrame(int(buffer_.size())); });
  connect(&idle_, &QTimer::timeout, this, [this] { fail("the client sent nothing for too long"); });
}

// A client still connected is dropped without reporting to anyone: the emulator is going.
DeviceEmulator::~DeviceEmulator() {
  server_.disconnect(this);
  if (client_) {
    client_->disconnect(this);
    client_->abort();
  }
  for (const QPointer<QTcpSocket> &socket : std::as_const(waiting_))
    if (socket) socket->disconnect(this);
}

bool DeviceEmulator::listen(const QHostAddress &address, quint16 port) {
  return server_.listen(address, port);
}

namespace {
// What the client has sent so far, up to `count` bytes, without taking it: what Qt has read,
// then what still waits in the system's buffer.
QByteArray peekSent(QTcpSocket *socket, qsizetype count) {
  QByteArray sent = socket->peek(count);
  if (sent.size() < count && socket->socketDescriptor() >= 0) {
    QByteArray more(count, Qt::Uninitialized);
    const ssize_t got = ::recv(int(socket->socketDescriptor()), more.data(), size_t(count),
                               MSG_PEEK | MSG_DONTWAIT);
    // Qt's buffer holds the front of the stream; the system's holds what follows it.
    if (got > 0) sent += more.first(std::min<qsizetype>(got, count - sent.size()));
  }
  return sent;
}
bool hasSpoken(QTcpSocket *socket) { return !peekSent(socket, 1).isEmpty(); }
bool hasGreeted(QTcpSocket *socket) { return peekSent(socket, kHelloSize) == HelloFrame(); }
}  // namespace

// Every client is taken from the system's queue at once, so that the time each has to greet
// runs from its connection, whoever is being served meanwhile.
void DeviceEmulator::acceptWaiting() {
  while (QTcpSocket *socket = server_.nextPendingConnection()) {
    socket->setReadBufferSize(64 * 1024);  // a flooding client cannot fill the memory
    if (waiting_.size() >= kMaxWaiting && !makeRoom()) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    waiting_.append(socket);
    connect(socket, &QIODevice::readyRead, this, &DeviceEmulator::waitingSpoke);
    QTimer::singleShot(greetingTime_, socket, [this, socket] { greetingDue(socket); });
  }
  serveNext();
}

// The oldest waiting client that has not greeted goes; false when every one has.
bool DeviceEmulator::makeRoom() {
  for (const QPointer<QTcpSocket> &socket : std::as_const(waiting_))
    if (socket && !hasGreeted(socket)) {
      drop(socket);
      return true;
    }
  return false;
}

void DeviceEmulator::drop(QTcpSocket *socket) {
  waiting_.removeAll(socket);
  socket->disconnect(this);
  socket->abort();
  socket->deleteLater();
}

// A waiting client greeted while the one being served has not said a word: the silent one goes,
// so that it cannot hold up a client that wants an upgrade.
void DeviceEmulator::waitingSpoke() {
  if (!client_ || phase_ != Phase::Greeting || !buffer_.isEmpty() || hasSpoken(client_)) return;
  for (const QPointer<QTcpSocket> &socket : std::as_const(waiting_))
    if (socket && hasGreeted(socket)) return fail("it said nothing while another client greeted");
}

void DeviceEmulator::greetingDue(QTcpSocket *socket) {
  if (socket == client_) {
    if (phase_ == Phase::Greeting)
      fail(QStringLiteral("the client did not greet within %1 ms").arg(greetingTime_));
  } else if (waiting_.contains(socket) && !hasGreeted(socket)) {
    drop(socket);  // the greeting time holds for those that wait too: they never got a turn
  }
}

void DeviceEmulator::serveNext() {
  if (client_) return;
  waiting_.removeAll(nullptr);
  if (waiting_.isEmpty()) return;
  // One that has greeted first, since it is the one that wants an upgrade.
  qsizetype next = 0;
  for (qsizetype i = 0; i < waiting_.size(); ++i)
    if (hasGreeted(waiting_[i])) {
      next = i;
      break;
    }
  QTcpSocket *socket = waiting_.takeAt(next);
  socket->disconnect(this);
  client_ = socket;
  socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
  phase_ = Phase::Greeting;
  spoke_ = false;
  buffer_.clear();
  image_.clear();
  expected_ = 0;
  blocks_ = 0;
  readySent_ = false;
  reason_.clear();
  connect(socket, &QIODevice::readyRead, this, &DeviceEmulator::onReadyRead);
  connect(socket, &QAbstractSocket::disconnected, this, &DeviceEmulator::onDisconnected);
  idle_.start();
  emit clientConnected(socket->peerAddress().toString() + ':' +
                       QString::number(socket->peerPort()));
  // It may have greeted, or left, while it waited.
  if (socket->bytesAvailable() > 0) onReadyRead();
  if (client_ == socket && socket->state() != QAbstractSocket::ConnectedState) onDisconnected();
}

void DeviceEmulator::onReadyRead() {
  if (!client_) return;
  while (client_ && client_->bytesAvailable() > 0) {
    const QByteArray bytes = client_->readAll();
    if (phase_ == Phase::Failed) continue;  // draining until the close completes
    idle_.start();
    spoke_ = true;
    if (phase_ == Phase::Finished) return fail("bytes arrived after the last block");
    buffer_ += bytes;
    if (phase_ == Phase::Greeting) {
      const QByteArray hello = HelloFrame();
      if (!hello.startsWith(buffer_))
        return fail("the client did not greet with FF FF FF FF FF FF");
      if (buffer_.size() < kHelloSize) continue;
      buffer_.clear();
      phase_ = Phase::Blocks;
      emit frameReceived(hello);
      emit greeted();
      answer(ReadyFrame(), -1);
      continue;
    }
    // A frame for the block asked for: 00 03 and that number, as far as it has arrived.
    const char header[] = {0x00, 0x03, char(expected_ >> 8), char(expected_ & 0xFF)};
    const qsizetype known = std::min<qsizetype>(buffer_.size(), kHeaderSize);
    if (QByteArrayView(buffer_).first(known) != QByteArrayView(header, known))
      return fail(QString("expected a frame for block %1").arg(expected_));
    if (buffer_.size() > kFullFrameSize) return fail("more than one frame without waiting");
    if (buffer_.size() == kFullFrameSize) {
      quiet_.stop();
      takeFrame(kFullFrameSize);
    } else if (buffer_.size() >= kHeaderSize) {
      quiet_.start();  // perhaps the last block; perhaps more of this one is on its way
    }
  }
}

void DeviceEmulator::takeFrame(int size) {
  if (!client_ || phase_ != Phase::Blocks || buffer_.size() != size || size < kHeaderSize) return;
  const quint32 block = expected_;
  const QByteArray payload = buffer_.mid(kHeaderSize);
  emit frameReceived(buffer_);
  buffer_.clear();
  image_ += payload;
  ++blocks_;
  emit blockReceived(int(block), int(payload.size()));
  // The last block is the short one, or block 65535, after which no block has a number.
  const bool last = size < kFullFrameSize || block == 65535;

  if (fault_.kind == Fault::CloseAfter && int(block) == fault_.n) {
    reason_ = QString("closed by the device after block %1").arg(block);
    phase_ = Phase::Failed;
    client_->disconnectFromHost();
    return;
  }
  if (fault_.kind == Fault::ResetAfter && int(block) == fault_.n) {
    reason_ = QString("reset by the device after block %1").arg(block);
    phase_ = Phase::Failed;
    const linger now{1, 0};  // no lingering: the system answers with RST
    ::setsockopt(int(client_->socketDescriptor()), SOL_SOCKET, SO_LINGER, &now, sizeof now);
    client_->abort();
    return;
  }
  if (fault_.kind == Fault::ReadyAfter && int(block) == fault_.n && !readySent_) {
    readySent_ = true;
    image_.clear();  // the client starts again from block 0
    expected_ = 0;
    return answer(ReadyFrame(), int(block));
  }
  if (fault_.kind == Fault::PastEnd && int(block) == fault_.n) {
    if (last) phase_ = Phase::Finished;
    return answer(AckFrame(0xFFFE), int(block));
  }
  expected_ = block + 1;
  if (last) phase_ = Phase::Finished;
  answer(AckFrame(quint16(block)), int(block));
}

void DeviceEmulator::answer(const QByteArray &frame, int forBlock) {
  if (fault_.kind == Fault::Silent) return;
  const int delay = delay_ + (fault_.kind == Fault::Slow ? fault_.n : 0);
  if (delay > 0) {
    QTimer::singleShot(delay, Qt::PreciseTimer, client_,
                       [this, frame, forBlock] { deliver(frame, forBlock); });
    return;
  }
  deliver(frame, forBlock);
}

void DeviceEmulator::deliver(const QByteArray &frame, int forBlock) {
  const bool aimed = forBlock == fault_.n;
  if (fault_.kind == Fault::Double && aimed) return write(frame + frame);
  if (fault_.kind == Fault::Split && aimed) {
    write(frame.left(2));
    // Long enough apart that the client reads two batches.
    QTimer::singleShot(50, client_, [this, rest = frame.mid(2)] { write(rest); });
    return;
  }
  write(frame);
}

void DeviceEmulator::write(const QByteArray &bytes) {
  if (!client_ || client_->state() != QAbstractSocket::ConnectedState) return;
  emit answerSent(bytes);  // before it leaves, so a trace holds every answer the client has seen
  client_->write(bytes);
  client_->flush();
}

void DeviceEmulator::fail(const QString &reason) {
  if (!client_) return;
  quiet_.stop();
  phase_ = Phase::Failed;
  reason_ = reason;
  client_->abort();  // reports disconnected(), which ends the transfer
}

void DeviceEmulator::onDisconnected() {
  QTcpSocket *socket = client_;
  if (!socket) return;
  socket->disconnect(this);
  quiet_.stop();
  idle_.stop();
  Outcome outcome;
  outcome.blocks = blocks_;
  outcome.complete = phase_ == Phase::Finished;
  outcome.silent = !spoke_;
  if (outcome.complete) {
    outcome.image = image_;
  } else {
    outcome.reason = !reason_.isEmpty()          ? reason_
                     : phase_ == Phase::Greeting ? QString("the client left before greeting")
                     : blocks_ == 0              ? QString("the client left before block 0")
                                    : QString("the client left after %1 blocks").arg(blocks_);
  }
  client_ = nullptr;
  socket->deleteLater();
  image_.clear();
  buffer_.clear();
  emit transferEnded(outcome);
  serveNext();
}
