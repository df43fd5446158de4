#include "net/upgrade_client.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <QSignalBlocker>
#include <cerrno>
#include <cstring>

#include "core/errors.h"
#include "core/port_text.h"

UpgradeClient::UpgradeClient(QObject *parent) : QObject(parent) {
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&socket_, &QAbstractSocket::stateChanged, this, &UpgradeClient::onStateChanged);
  connect(&socket_, &QAbstractSocket::connected, this, &UpgradeClient::onConnected);
  connect(&socket_, &QIODevice::readyRead, this, &UpgradeClient::onReadyRead);
  connect(&socket_, &QAbstractSocket::disconnected, this, &UpgradeClient::onDisconnected);
  connect(&socket_, &QAbstractSocket::errorOccurred, this, &UpgradeClient::onError);
  connect(&timer_, &QTimer::timeout, this, &UpgradeClient::onTimeout);
}

namespace {
// What the user sees, as opposed to what the socket and the timer do.
bool isShown(const UpgradeAction &action) {
  switch (action.kind) {
    case UpgradeAction::SetProgress:
    case UpgradeAction::ShowText:
    case UpgradeAction::EnableButton:
    case UpgradeAction::DisableButton:
      return true;
    default:
      return false;
  }
}
}  // namespace

// A connection still open at exit is dropped without telling anyone.
UpgradeClient::~UpgradeClient() { abandon(); }

void UpgradeClient::abandon() {
  const QSignalBlocker quiet(socket_);
  socket_.abort();
  timer_.stop();
  timing_ = false;
  session_ = UpgradeSession();
}

UpgradeActions UpgradeClient::start(const QString &host, const QString &portText,
                                    const QByteArray &image) {
  if (!session_.buttonEnabled()) return {};  // a disabled button takes no click
  int port = 0;
  try {
    port = readPortText(portText);
  } catch (const WebupError &) {
    // The click has closed the old connection before it reads the port.
    carryOut(session_.startRequested(host, std::nullopt, image), Event::Click);
    throw;
  }
  return carryOut(session_.startRequested(host, port, image), Event::Click);
}

UpgradeActions UpgradeClient::carryOut(const UpgradeActions &actions, Event event) {
  UpgradeActions shown;
  for (const UpgradeAction &action : actions)
    if (isShown(action)) shown << action;
  bool told = false;
  for (const UpgradeAction &action : actions) {
    if (!told && isShown(action)) {
      told = true;
      emitShown(event, shown);
    }
    switch (action.kind) {
      case UpgradeAction::Connect:
        // Unbuffered: a frame goes to the system in the write() itself, without waking the
        // event loop twice per block to arm and disarm a write notifier.
        socket_.connectToHost(action.host, action.port,
                              QIODevice::ReadWrite | QIODevice::Unbuffered);
        break;
      case UpgradeAction::Close:
        dropAttempt();
        socket_.abort();  // reports disconnected() now when it was connected
        break;
      case UpgradeAction::Send:
        // Written bytes wait for the event loop unless flushed; flushing saves a turn per block.
        socket_.write(action.bytes);
        socket_.flush();
        emit frameSent(action.bytes);
        break;
      case UpgradeAction::StartTimer:
        startTimer();
        break;
      case UpgradeAction::StopTimer:
        timing_ = false;  // if it fires now, it is ignored
        break;
      case UpgradeAction::SetProgress:
        emit progressChanged(action.value);
        break;
      case UpgradeAction::ShowText:
        emit textShown(action.value, action.key);
        break;
      case UpgradeAction::EnableButton:
      case UpgradeAction::DisableButton:
        emit buttonEnabledChanged(action.kind == UpgradeAction::EnableButton);
        break;
    }
  }
  emit situationChanged(session_.situation());
  return shown;
}

void UpgradeClient::emitShown(Event event, const UpgradeActions &shown) {
  switch (event) {
    case Event::Click:  // the caller of start() gets it back
      break;
    case Event::Connecting:
      emit connectingShown(shown);
      break;
    case Event::Connected:
      emit connectedShown(shown);
      break;
    case Event::Answer:
      emit answerShown(shown);
      break;
    case Event::Disconnected:
      emit disconnectedShown(shown);
      break;
    case Event::Error:
      emit errorShown(shown);
      break;
    case Event::Timeout:
      emit timeoutShown(shown);
      break;
  }
}

void UpgradeClient::onStateChanged(QAbstractSocket::SocketState state) {
  if (state != QAbstractSocket::ConnectingState) return;
  QMetaObject::invokeMethod(this, &UpgradeClient::watchAttempt, Qt::QueuedConnection);
  carryOut(session_.connecting(), Event::Connecting);
}

void UpgradeClient::watchAttempt() {
  dropAttempt();
  if (socket_.state() != QAbstractSocket::ConnectingState) return;
  // A connecting socket does not tell its descriptor; the notifier it waits on does.
  qintptr fd = -1;
  for (const QSocketNotifier *n : socket_.findChildren<QSocketNotifier *>())
    if (n->type() == QSocketNotifier::Write && n->isEnabled()) fd = n->socket();
  if (fd < 0) return;  // nothing to watch: the socket reports the outcome on its own
  attempt_ = new QSocketNotifier(fd, QSocketNotifier::Write, this);
  connect(attempt_, &QSocketNotifier::activated, this, &UpgradeClient::checkAttempt);
}

// When a connecting socket turns writable, Qt calls connect() again to learn the outcome. A
// device that resets the connection at once makes that call fail with ECONNRESET, which Qt 6.4
// takes for "still connecting"; its next connect() then opens a new connection to the device,
// unreported, and so on for ever, while the window shows "Connecting". The socket turning
// writable always ends the attempt: connected (Qt reports it, and this watch is dropped), or
// not, which is reported here, as a refused connection would be.
void UpgradeClient::checkAttempt() {
  if (!attempt_ || socket_.state() != QAbstractSocket::ConnectingState) return dropAttempt();
  const int fd = int(attempt_->socket());
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
      info.tcpi_state != TCP_SYN_SENT && info.tcpi_state != TCP_CLOSE)
    return;  // connected: Qt reports it next
  int error = 0;
  length = sizeof error;
  ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
  if (error == 0) error = ECONNRESET;  // Qt took the reset and is connecting anew
  dropAttempt();
  socket_.abort();
  emit socketFailed(error == ECONNREFUSED ? QAbstractSocket::ConnectionRefusedError
                                          : QAbstractSocket::NetworkError,
                    QString::fromLocal8Bit(std::strerror(error)));
  carryOut(session_.socketError(), Event::Error);
}

void UpgradeClient::dropAttempt() {
  if (!attempt_) return;
  attempt_->setEnabled(false);
  attempt_->deleteLater();  // it may be the sender of the signal being handled
  attempt_ = nullptr;
}

void UpgradeClient::onConnected() {
  dropAttempt();
  flooding_ = false;
  socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
  carryOut(session_.connected(), Event::Connected);
}

void UpgradeClient::onReadyRead() {
  // One read takes what is waiting (readAll() would always ask once more, a system call per
  // block). An answer is 4 bytes, so a read that fills the chunk is a flood and no answer,
  // whatever follows. The rest of a flood is read and dropped, at most kDrainPerTurn bytes per
  // turn of the event loop, so that a device that never stops sending can neither fill the
  // memory nor hold the loop; until a read finds nothing more waiting, what arrives still
  // belongs to the same flood.
  constexpr qint64 kChunk = 4096, kDrainPerTurn = 256 * 1024;
  const bool continued = flooding_;
  const QByteArray batch = socket_.read(kChunk);
  if (continued || batch.size() == kChunk) {
    char sink[kChunk];
    for (qint64 drained = batch.size(); drained < kDrainPerTurn;) {
      const qint64 got = socket_.read(sink, kChunk);
      if (got <= 0) break;
      drained += got;
    }
    flooding_ = socket_.bytesAvailable() > 0;
  }
  // Unbuffered, a read that meets the end of the stream leaves the socket unconnected without
  // a disconnected(); the device closing the connection is reported here instead.
  const bool closed = socket_.state() == QAbstractSocket::UnconnectedState;
  if (!batch.isEmpty()) {
    emit answerReceived(batch);
    // An answer while the last frame still waits to leave cannot be about that frame: the
    // device has not read it. Taking it would pile up frames for a device that reads nothing,
    // and end in "complete" for an image it never got; left alone, the time-out ends it.
    if (!continued && socket_.bytesToWrite() == 0)
      carryOut(session_.bytesArrived(batch), Event::Answer);
  }
  if (closed) onDisconnected();
}

void UpgradeClient::onDisconnected() { carryOut(session_.disconnected(), Event::Disconnected); }

void UpgradeClient::onError(QAbstractSocket::SocketError error) {
  dropAttempt();
  emit socketFailed(error, socket_.errorString());
  // A device that closes the connection is not a failure: disconnected() reports it.
  if (error == QAbstractSocket::RemoteHostClosedError) return;
  carryOut(session_.socketError(), Event::Error);
}

void UpgradeClient::startTimer() {
  timing_ = true;
  deadline_ = QDeadlineTimer(interval_, Qt::PreciseTimer);
  if (!timer_.isActive() || timer_.remainingTime() > interval_) timer_.start(interval_);
}

void UpgradeClient::onTimeout() {
  if (!timing_) return;
  if (const qint64 rest = deadline_.remainingTime(); rest > 0) {
    timer_.start(int(rest));
    return;
  }
  timing_ = false;
  carryOut(session_.timerFired(), Event::Timeout);
}
