#pragma once

#include <sys/socket.h>

#include <QAbstractSocket>
#include <QByteArray>
#include <QString>
#include <chrono>
#include <functional>

#include "core/upgrade_session.h"

// The upgrade session over a blocking socket, for a thread that does nothing else while it
// runs: one send() per frame and one recv() per answer, the least the system allows, and no
// event loop to wake between them. `webup upgrade` to one device uses it; the window, which must
// keep its event loop turning, uses UpgradeClient. Both carry out the same session, so what the
// device sees and how a transfer ends are the same either way.
//
// The defences of UpgradeClient hold here too, each in its blocking form: a flood is drained in
// steps of at most 256 KiB, the time-out checked between them; an answer is never taken before
// our last frame has left whole, because a send returns only then; and an attempt to connect
// ends exactly once, whatever the device does to it.
class BlockingUpgradeClient {
 public:
  // Called on the thread that runs the transfer, as each thing happens.
  struct Observer {
    std::function<void(const QByteArray &frame)> frameSent;
    std::function<void(const QByteArray &batch)> answerReceived;
    std::function<void(int panel, const QString &key)> textShown;
    std::function<void(QAbstractSocket::SocketError error, const QString &reason)> socketFailed;
    // After each block is sent; the session's outcome tells how far the transfer is.
    std::function<void()> progressed;
  };

  BlockingUpgradeClient() = default;
  ~BlockingUpgradeClient();
  BlockingUpgradeClient(const BlockingUpgradeClient &) = delete;
  BlockingUpgradeClient &operator=(const BlockingUpgradeClient &) = delete;

  void setTimeout(int milliseconds) { interval_ = std::chrono::milliseconds(milliseconds); }
  void setObserver(Observer observer) { observer_ = std::move(observer); }

  // The whole transfer: returns when it has ended, with the connection closed. Throws WebupError
  // when the port text is not an integer, like the window's click.
  const UpgradeOutcome &run(const QString &host, const QString &portText, const QByteArray &image);
  const UpgradeSession &session() const { return session_; }

 private:
  using Clock = std::chrono::steady_clock;

  void carryOut(const UpgradeActions &actions);
  void connectTo(const QString &host, quint16 port);
  void send(const QByteArray &frame);
  void receive();
  void fail(int error);
  void failWith(QAbstractSocket::SocketError error, const QString &reason);
  void closeSocket();
  // How long the socket lets a blocking call wait (SO_RCVTIMEO or SO_SNDTIMEO).
  struct Wait {
    int option;
    std::chrono::microseconds set{0};  // 0: for ever, the socket's start
    bool ranOut = false;
  };
  // Makes the next call of `wait` wait no longer than what is left of the answer time; false
  // when nothing is left.
  bool waitAtMostTheRest(Wait &wait);

  UpgradeSession session_;
  Observer observer_;
  std::chrono::milliseconds interval_{3000};
  Clock::time_point deadline_;
  bool timing_ = false;
  Wait receiveWait_{SO_RCVTIMEO}, sendWait_{SO_SNDTIMEO};
  bool flooding_ = false;  // what arrives until a read finds nothing more still belongs to a flood
  int fd_ = -1;
};
