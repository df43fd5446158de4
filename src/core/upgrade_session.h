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

// How the last transfer ended, for those who tell it in their own words (the command line, a
// bench runner). The window shows its designed texts instead and never looks at this.
struct UpgradeOutcome {
  enum Kind {
    Running,       // nothing has ended since the last click (or there was none)
    Complete,      // every block was sent when asked for, then the block past the end
    EndedEarly,    // the device asked for a block past the end before it was sent everything
    DeviceClosed,  // the device closed or reset the connection during the transfer
    Timeout,       // no answer in time
    NotConnected,  // the connection could not be made, or failed before the transfer
    EmptyImage,    // nothing to cut: the device asked and got nothing
    Refused,       // a port out of range or an image too large: nothing was tried
  };
  Kind kind = Running;
  qint64 imageBytes = 0;
  quint32 imageBlocks = 0;    // blocks the image is sent in, the header-only or short last one too
  quint32 asked = 0;          // the block the device asked for last
  bool answered = false;      // whether the device answered at all
  qint64 confirmedBytes = 0;  // image bytes before the block asked for last
  qint64 sentBytes = 0;       // image bytes up to the end of the last block sent
  quint32 lastSent = 0;       // the last block sent; meaningful once framesSent > 0
  int framesSent = 0;         // DataFrames
  int restarts = 0;           // ReadyFrames after a block had been sent
};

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
  const UpgradeOutcome &outcome() const { return outcome_; }
  static QString situationName(Situation situation);

 private:
  enum class Link { None, Attempt, Open };

  void SendWebUpData(quint32 block, UpgradeActions &actions);
  void startTimer(UpgradeActions &actions);
  void stopTimer(UpgradeActions &actions);
  void setButton(UpgradeActions &actions, bool enabled);
  void close(UpgradeActions &actions);
  void end(UpgradeOutcome::Kind kind);
  void describe(const QByteArray &image);

  Link link_ = Link::None;
  bool Upgrading = false;
  bool timerRunning_ = false;
  bool buttonEnabled_ = true;
  QByteArray image_;     // what the next connection will send
  QByteArray transfer_;  // what this connection sends: taken when it was made
  UpgradeOutcome outcome_;
  quint32 inOrder_ = 0;  // blocks 0, 1, ... sent in turn since the device last asked for block 0
};
