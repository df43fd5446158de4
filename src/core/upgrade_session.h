#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <chrono>
#include <optional>

#include "core/protocol.h"

// How the last transfer ended, with its figures: the command line and the bench runner tell it
// in their own words, the presenter turns it into the window's texts.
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
    Looping,       // the device kept asking: it restarted more than kMostRestarts times, or
                   // asked for more than kMostFramesPerBlock frames a block of the image
  };
  static constexpr int kMostRestarts = 3;
  static constexpr int kMostFramesPerBlock = 4;
  enum Refusal { NoRefusal, PortOutOfRange, ImageTooLarge };
  Kind kind = Running;
  Refusal refusal = NoRefusal;
  qint64 imageBytes = 0;
  quint32 imageBlocks = 0;    // blocks the image is sent in, the header-only or short last one too
  quint32 asked = 0;          // the block the device asked for last
  bool answered = false;      // whether the device answered at all
  qint64 confirmedBytes = 0;  // image bytes before the block asked for last
  qint64 sentBytes = 0;       // image bytes up to the end of the last block sent
  quint32 lastSent = 0;       // the last block sent; meaningful once framesSent > 0
  int framesSent = 0;         // DataFrames
  int restarts = 0;           // ReadyFrames after a block had been sent
  qint64 strayBytes = 0;      // bytes that came while an answer was awaited and were none
  QByteArray strayStart;      // the first kStrayKept of them, for a report to quote
  static constexpr qsizetype kStrayKept = 64;
  // Closed or timed out with every block sent in turn and the last one unconfirmed: the way a
  // device's kit refuses an image that fails its checks, which run before that confirmation.
  bool lastUnconfirmed = false;
};

// What the session says has happened, in order. The adapter acts on Connect, Send, Abandon and
// Closed; the presenter turns the rest into what the window shows; the command line reads what
// it needs.
struct UpgradeEvent {
  enum Kind {
    Connect,     // host, port: look the host up and connect
    Abandon,     // the attempt to connect is given up: the adapter drops it, nothing is shown
    Connecting,  // the attempt has reached the connect stage
    Connected,   // the transfer starts: the greeting follows
    Send,        // bytes, then payload: one frame, whole (a block's payload is a view of the
                 // image, valid while the session lives, so a frame is never copied whole)
    BlockSent,   // block: its number; offset: image bytes before it; total: the image's bytes
    Restart,     // the device asked for block 0 again, after blocks had been sent
    Closed,      // the link is gone (either side ended it, or the attempt failed)
    TimedOut,    // no answer in time
    Ended,       // the transfer has ended: see the session's outcome
  };
  Kind kind;
  QByteArray bytes = {};
  QString host = {};
  quint16 port = 0;
  quint32 block = 0;
  qint64 offset = 0;
  qint64 total = 0;
  QByteArray payload = {};

  // The frame of a Send as one piece: for those who log it.
  QByteArray frame() const { return bytes + payload; }
  bool operator==(const UpgradeEvent &) const = default;
};
using UpgradeEvents = QList<UpgradeEvent>;

// The client side of one upgrade, from the click to the end of the transfer. Events in, events
// out, and the time as a value; see upgrade_session.cc for the rules.
class UpgradeSession {
 public:
  using Clock = std::chrono::steady_clock;
  enum Situation { Idle, Connecting, AwaitingAnswer, HaltedWhileConnected, ConnectionLost };

  // The click, after the caller has made sure a folder was chosen. Ignored while a transfer
  // runs (takesClicks() is false). No port means the port text could not be read: the click
  // then only closes the link, and the caller reports the error.
  UpgradeEvents startRequested(const QString &host, std::optional<qint64> port,
                               const QByteArray &image);
  // Replaces the image the next connection will send; a running transfer keeps its own.
  void setImage(const QByteArray &image) { image_ = image; }
  // How long the device has for each answer (3000 ms unless told).
  void setAnswerTime(std::chrono::milliseconds answerTime) { answerTime_ = answerTime; }

  UpgradeEvents connecting();
  UpgradeEvents connected(Clock::time_point now);
  UpgradeEvents bytesArrived(const QByteArray &batch, Clock::time_point now);
  // Bytes of a flood that the link read and dropped without a look: no answer, counted with
  // the stray bytes, so that a report tells what came, not what one read took.
  void bytesDropped(qint64 count);
  // The open link ended (the device closed or reset it), or the attempt to make it failed.
  UpgradeEvents linkLost();
  // The time has come to look at the deadline; before it, nothing happens.
  UpgradeEvents timePassed(Clock::time_point now);

  // When timePassed() must be called next, if at all.
  std::optional<Clock::time_point> deadline() const { return deadline_; }
  Situation situation() const;
  bool takesClicks() const { return !upgrading_; }
  const UpgradeOutcome &outcome() const { return outcome_; }

  // For tests and the fuzz target: the state that the adapters follow through the events.
  bool upgrading() const { return upgrading_; }
  // The link the adapter should hold now: none, an attempt, or an open connection.
  bool wantsLink() const { return link_ != Link::None; }

 private:
  enum class Link { None, Attempt, Open };

  void sendBlock(quint32 block, Clock::time_point now, UpgradeEvents &events);
  void stopLooping(UpgradeEvents &events);
  void close(UpgradeEvents &events);
  void end(UpgradeOutcome::Kind kind, UpgradeEvents &events);
  void describe(const QByteArray &image);

  Link link_ = Link::None;
  bool upgrading_ = false;
  std::optional<Clock::time_point> deadline_;
  std::chrono::milliseconds answerTime_{protocol::kAnswerTime};
  QByteArray image_;     // what the next connection will send
  QByteArray transfer_;  // what this connection sends: taken when it was made
  UpgradeOutcome outcome_;
  quint32 inOrder_ = 0;  // blocks 0, 1, ... sent in turn since the device last asked for block 0
};
