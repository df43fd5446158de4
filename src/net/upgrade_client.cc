#include "net/upgrade_client.h"

#include "core/errors.h"
#include "core/port_text.h"

UpgradeClient::UpgradeClient(QObject *parent) : QObject(parent) {
  timer_.setSingleShot(true);
  timer_.setInterval(3000);
  connect(&socket_, &QAbstractSocket::stateChanged, this, &UpgradeClient::onStateChanged);
  connect(&socket_, &QAbstractSocket::connected, this, &UpgradeClient::onConnected);
  connect(&socket_, &QIODevice::readyRead, this, &UpgradeClient::onReadyRead);
  connect(&socket_, &QAbstractSocket::disconnected, this, &UpgradeClient::onDisconnected);
  connect(&socket_, &QAbstractSocket::errorOccurred, this, &UpgradeClient::onError);
  connect(&timer_, &QTimer::timeout, this, &UpgradeClient::onTimeout);
}

// A connection still open at exit is dropped without telling anyone.
UpgradeClient::~UpgradeClient() {
  socket_.disconnect(this);
  socket_.abort();
}

void UpgradeClient::start(const QString &host, const QString &portText, const QByteArray &image) {
  if (!session_.buttonEnabled()) return;  // a disabled button takes no click
  int port = 0;
  try {
    port = readPortText(portText);
  } catch (const WebupError &) {
    // The click has closed the old connection before it reads the port.
    carryOut(session_.startRequested(host, std::nullopt, image));
    throw;
  }
  carryOut(session_.startRequested(host, port, image));
}

void UpgradeClient::carryOut(const UpgradeActions &actions) {
  for (const UpgradeAction &action : actions) {
    switch (action.kind) {
      case UpgradeAction::Connect:
        socket_.connectToHost(action.host, action.port);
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
        timer_.start();
        break;
      case UpgradeAction::StopTimer:
        timer_.stop();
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
}

void UpgradeClient::onStateChanged(QAbstractSocket::SocketState state) {
  if (state == QAbstractSocket::ConnectingState) carryOut(session_.connecting());
}

void UpgradeClient::onConnected() {
  socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
  carryOut(session_.connected());
}

void UpgradeClient::onReadyRead() {
  const QByteArray batch = socket_.readAll();
  emit answerReceived(batch);
  carryOut(session_.bytesArrived(batch));
}

void UpgradeClient::onDisconnected() { carryOut(session_.disconnected()); }

void UpgradeClient::onError(QAbstractSocket::SocketError error) {
  emit socketFailed(error, socket_.errorString());
  // A device that closes the connection is not a failure: disconnected() reports it.
  if (error == QAbstractSocket::RemoteHostClosedError) return;
  carryOut(session_.socketError());
}

void UpgradeClient::onTimeout() { carryOut(session_.timerFired()); }
