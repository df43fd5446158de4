#pragma once

#include <QAbstractSocket>
#include <QDeadlineTimer>
#include <QObject>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>

#include "core/upgrade_session.h"

// The upgrade session wired to a real socket and timer. It forwards every socket and timer event
// to the session and carries out the socket and timer actions itself; what the user sees
// (progress, texts by language key, the button) comes out as signals, so the window and
// `webup upgrade` each show it their own way.
class UpgradeClient : public QObject {
  Q_OBJECT
 public:
  explicit UpgradeClient(QObject *parent = nullptr);
  ~UpgradeClient() override;

  // The click. Throws WebupError when the port text is not an integer; the open connection is
  // closed first, as every click does. A port outside 1..65535 or an image too large to number
  // its blocks is refused with a text instead of connecting. Returns what the click shows (the
  // refusal), which also goes out through the signals below.
  UpgradeActions start(const QString &host, const QString &portText, const QByteArray &image);
  // The image the next connection sends (after a build); a running transfer keeps its own.
  void setImage(const QByteArray &image) { session_.setImage(image); }

  // Ends whatever is under way at once and tells no one: the connection is dropped, the timer
  // stopped and the session starts afresh. For a window that is closing.
  void abandon();

  void setTimeout(int milliseconds) { interval_ = milliseconds; }
  const UpgradeSession &session() const { return session_; }

 signals:
  void progressChanged(int percent);
  void textShown(int panel, const QString &key);
  void buttonEnabledChanged(bool enabled);
  // Raw events, for whoever wants to log them; the session has already been told.
  void socketFailed(QAbstractSocket::SocketError error, const QString &reason);
  void frameSent(const QByteArray &frame);
  void answerReceived(const QByteArray &batch);
  // After every event, once its actions are carried out.
  void situationChanged(UpgradeSession::Situation situation);

  // The same progress, texts and button changes, one signal per event, for a window that
  // handles each event of its connection and timer in a handler of its own. Each carries what
  // its event shows, in order, and comes once, where the first of those actions stands; a close
  // that the event asks for reports disconnectedShown() nested, from inside the close. So the
  // time-out gives the button back with its text, just before its close rather than after it;
  // no other event can run in between.
  void connectingShown(const UpgradeActions &shown);
  void connectedShown(const UpgradeActions &shown);
  void answerShown(const UpgradeActions &shown);
  void disconnectedShown(const UpgradeActions &shown);
  void errorShown(const UpgradeActions &shown);
  void timeoutShown(const UpgradeActions &shown);

 private:
  enum class Event { Click, Connecting, Connected, Answer, Disconnected, Error, Timeout };

  UpgradeActions carryOut(const UpgradeActions &actions, Event event);
  void emitShown(Event event, const UpgradeActions &shown);
  void onStateChanged(QAbstractSocket::SocketState state);
  void onConnected();
  void onReadyRead();
  void onDisconnected();
  void onError(QAbstractSocket::SocketError error);
  void onTimeout();

  void startTimer();
  void watchAttempt();
  void checkAttempt();
  void dropAttempt();

  UpgradeSession session_;
  QTcpSocket socket_;
  // The answer time-out is stopped and started again for every block. Re-arming a system timer
  // that often costs more than the block itself, so the timer keeps running across restarts and
  // only the deadline moves; when it fires early it is armed for the rest.
  QTimer timer_;
  QDeadlineTimer deadline_;
  bool timing_ = false;
  int interval_ = 3000;
  // What arrives until a read finds nothing more waiting still belongs to a flood.
  bool flooding_ = false;
  // Sees an attempt to connect end in a way the socket does not report (see checkAttempt).
  QSocketNotifier *attempt_ = nullptr;
};
