#include "net/upgrade_client.h"

#include <QSignalBlocker>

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
  if (state == QAbstractSocket::ConnectingState) carryOut(session_.connecting(), Event::Connecting);
}

void UpgradeClient::onConnected() {
  socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
  carryOut(session_.connected(), Event::Connected);
}

void UpgradeClient::onReadyRead() {
  // One read takes what is waiting; only a batch that fills it needs another to find its end
  // (readAll() always asks once more, which costs a system call per block).
  constexpr qint64 kChunk = 4096;
  QByteArray batch = socket_.read(kChunk);
  if (batch.size() == kChunk) batch += socket_.readAll();
  // Unbuffered, a read that meets the end of the stream leaves the socket unconnected without
  // a disconnected(); the device closing the connection is reported here instead.
  const bool closed = socket_.state() == QAbstractSocket::UnconnectedState;
  if (!batch.isEmpty()) {
    emit answerReceived(batch);
    carryOut(session_.bytesArrived(batch), Event::Answer);
  }
  if (closed) onDisconnected();
}

void UpgradeClient::onDisconnected() { carryOut(session_.disconnected(), Event::Disconnected); }

void UpgradeClient::onError(QAbstractSocket::SocketError error) {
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
