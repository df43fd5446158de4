#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

// One thing the session wants done. The session does no I/O: whoever owns the socket, the timer
// and the widgets carries its actions out, in order.
struct UpgradeAction {
  enum Kind {
    Connect,     // host, port: start an attempt to connect
    Close,       // close the connection or abandon the attempt; a close of an open
                 // connection reports disconnected() before it returns
    Send,        // bytes: one frame, whole
    StartTimer,  // the answer time-out
    StopTimer,
    SetProgress,  // value: 0 to 100
    ShowText,     // panel (0 result, 1 connection), key: a language-table key
    EnableButton,
    DisableButton,
  };
  Kind kind;
  QByteArray bytes = {};
  QString host = {};
  quint16 port = 0;
  int value = 0;  // progress, or the panel of a text
  QString key = {};

  bool operator==(const UpgradeAction &) const = default;
};
using UpgradeActions = QList<UpgradeAction>;

// The client side of one upgrade, from the click to the end of the transfer. Events in, actions
// out; see upgrade_session.cc for the rules.
class UpgradeSession {
 public:
  enum Situation { Idle, Connecting, AwaitingAnswer, HaltedWhileConnected, ConnectionLost };

  // The click, after the caller has made sure a folder was chosen. Ignored while the button is
  // disabled (a transfer runs). No port means the port text could not be read: the click then
  // only closes the link, and the caller reports the error.
  UpgradeActions startRequested(const QString &host, std::optional<qint64> port,
                                const QByteArray &image);
  // Replaces the image the next connection will send; a running transfer keeps its own.
  void setImage(const QByteArray &image) { image_ = image; }

  UpgradeActions connecting();
  UpgradeActions connected();
  UpgradeActions bytesArrived(const QByteArray &batch);
  UpgradeActions timerFired();
  UpgradeActions disconnected();
  UpgradeActions socketError();

  Situation situation() const;
  bool upgrading() const { return Upgrading; }
  bool buttonEnabled() const { return buttonEnabled_; }
  static QString situationName(Situation situation);

 private:
  enum class Link { None, Attempt, Open };

  UpgradeActions SendWebUpData(quint32 block);
  void startTimer(UpgradeActions &actions);
  void stopTimer(UpgradeActions &actions);
  void setButton(UpgradeActions &actions, bool enabled);
  void close(UpgradeActions &actions);

  Link link_ = Link::None;
  bool Upgrading = false;
  bool timerRunning_ = false;
  bool buttonEnabled_ = true;
  QByteArray image_;     // what the next connection will send
  QByteArray transfer_;  // what this connection sends: taken when it was made
};
