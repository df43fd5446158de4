#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "link/alarm.h"
#include "link/qt_readiness.h"
#include "link/readiness.h"
#include "net/device_fault.h"
#include "webimg/webimg_queue.h"

struct webimg_rx;
struct webimg_rx_config;

// A device that receives web images the way the real one does: it answers the greeting with a
// ReadyFrame, acknowledges every DataFrame and puts the image together. The rules of the exchange
// are the firmware kit's receiver (firmware/webimg/webimg_rx), the very code a device runs; the
// emulator keeps the image in memory, takes any bytes as one (a device checks its layout), and
// wraps the receiver's answers in its faults. It serves one client at a
// time; others wait, connected, until it is done.
//
// Every client has a deadline for its greeting, from its connection, and for each frame, from the
// answer that asks for it; a byte that comes moves neither. Who is served, who waits, who gives
// way and who pauses after a refusal is the kit's waiting room (firmware/webimg/webimg_queue.h),
// as on the devices: clients are served in the order they came, one that greeted first; at most
// kMaxWaiting wait, and a newcomer takes the place of the one waiting longest that has not
// greeted, never of one that greeted (with none, it waits in the system's queue); the client
// being served gives way to a waiting one that has greeted once it has stalled (said nothing at
// all, or not sent the frame asked for whole within the yield time, block 0 within the share);
// no peer is paused after a refusal (peerPaused never fires): its image is memory, which nothing
// wears, and a bench's retries must meet each refusal again.
// Faults (DeviceFault) make it misbehave on purpose; a transfer they end pauses no one.
//
// It runs on a readiness loop over sockets of its own: a loop of its own on the Qt event loop
// when none is given, or the epoll loop that `webup device` runs a thousand of them on.
class DeviceEmulator : public QObject {
  Q_OBJECT
 public:
  using Fault = DeviceFault;

  struct Outcome {
    bool complete = false;  // the last block came and was acknowledged, then the client left
    QByteArray image;       // what arrived; only meaningful when complete
    int blocks = 0;         // DataFrames taken
    QString reason;         // why it is not complete
    bool silent = false;    // the client sent nothing at all: it never asked for an upgrade
  };

  explicit DeviceEmulator(QObject *parent = nullptr);
  explicit DeviceEmulator(Readiness &loop, QObject *parent = nullptr);
  ~DeviceEmulator() override;

  // Port 0 picks a free one. Throws ListenError.
  void listen(const QHostAddress &address, quint16 port);
  quint16 port() const { return port_; }

  // One fault in place of those it had (none for a fault of kind None).
  void setFault(Fault fault) {
    setFaults(fault.kind == Fault::None ? QList<Fault>() : QList{fault});
  }
  // Every one of them applies: the first to aim at a block takes it; slow ones add up.
  void setFaults(const QList<Fault> &faults) { faults_ = faults; }
  // A pause before every answer, like a device that writes each block to its flash.
  void setAnswerDelay(int milliseconds) { delay_ = milliseconds; }
  // Called with the whole image when its last block has come, before the device confirms that
  // block, as a device writes its flash before it answers: whoever waits for the confirmation
  // finds the image kept. A reason refuses the transfer; the device closes unconfirmed.
  using Keeper = std::function<std::optional<QString>(const QByteArray &image)>;
  void setKeeper(Keeper keeper) { keeper_ = std::move(keeper); }

  static constexpr int kMaxWaiting = 16;

  // For tests: the program keeps the kit's deadlines (webimg_rx.h).
  // How long a frame shorter than a full block must stay unchanged before it counts as the
  // last block. Frames carry no length, so only the pause after them can tell.
  void setQuietTime(int milliseconds) { quietTime_ = std::chrono::milliseconds(milliseconds); }
  // How long the device stays idle waiting for a frame it has asked for: the frame must come
  // whole within this of the answer that asks for it, and after the last block the client must
  // leave within it. Bytes that trickle in do not stretch it. Twice the client's answer time.
  void setIdleTimeout(int milliseconds) { room_->frame_ms = uint32_t(milliseconds); }
  // How long a client has, from its connection, to greet; the client's own answer time.
  void setGreetingTime(int milliseconds) { room_->greeting_ms = uint32_t(milliseconds); }
  // What the client being served has instead of either, while another that has greeted waits:
  // one that has not sent its greeting or frame whole by then gives way to it.
  void setYieldTime(int milliseconds) { room_->yield_ms = uint32_t(milliseconds); }

 signals:
  void clientConnected(const QString &peer);
  void greeted();
  void blockReceived(int block, int payloadLength);
  // Every frame whole as it was taken (the greeting, each DataFrame) and every answer written.
  void frameReceived(const QByteArray &frame);
  void answerSent(const QByteArray &bytes);
  void transferEnded(const DeviceEmulator::Outcome &outcome);
  // The address takes no transfer for this long: its last ended unfinished after blocks came.
  void peerPaused(const QString &address, int milliseconds);

 private:
  enum class Phase { Greeting, Blocks, Finished, Failed };
  class Listener;
  friend class Listener;
  class Waiting;
  class Served;
  friend class Waiting;
  friend class Served;
  DeviceEmulator(Readiness *loop, QObject *parent);

  void accept();
  void waitingSpoke(Waiting *waiting);
  void serveNext();
  uint32_t nowMs() const;
  std::chrono::milliseconds greetingTime() const {
    return std::chrono::milliseconds(room_->greeting_ms);
  }
  std::chrono::milliseconds limit() const;
  void askFrom(Readiness::Clock::time_point when);
  void schedule();
  void deadlinePassed();
  void onReadable();
  void onDisconnected();
  void take(const char *bytes, qsizetype size);
  void act(int what);  // an enum webimg_rx_do
  void answered();
  void takeBlock();
  QString refusal() const;
  void fail(const QString &reason);
  void closeClient(bool reset);
  void answer(const QByteArray &frame, int forBlock);
  void deliver(const QByteArray &frame, int forBlock);
  void write(const QByteArray &bytes);

  std::unique_ptr<QtReadiness> ownLoop_;  // when no loop was given
  Readiness &loop_;
  std::unique_ptr<Listener> listener_;
  quint16 port_ = 0;
  // Whether a fault of `kind` aims at block `n`; any of that kind when n is unset.
  bool faulty(Fault::Kind kind, std::optional<int> n = std::nullopt) const;
  QList<Fault> faults_;
  Keeper keeper_;
  int delay_ = 0;
  std::chrono::milliseconds quietTime_{25};
  // The waiting room: the one served and kMaxWaiting waiting, each place's client (empty for
  // the one served, and for a free place), and the addresses paused after a refusal.
  static constexpr uint32_t kPlaces = kMaxWaiting + 1;
  std::unique_ptr<webimg_queue> room_;
  std::array<webimg_queue_place, kPlaces> places_{};
  std::vector<std::unique_ptr<Waiting>> atPlace_;
  uint32_t servedPlace_ = 0;
  QString servedPeer_;

  // The one client being served.
  std::unique_ptr<Served> client_;
  Phase phase_ = Phase::Greeting;
  std::unique_ptr<webimg_rx_config> rxConfig_;
  std::unique_ptr<webimg_rx> rx_;
  QByteArray image_;
  int blocks_ = 0;
  bool readySent_ = false;  // the ReadyAfter fault fires once
  bool spoke_ = false;      // the client has sent something
  bool refused_ = false;    // the receiver or the keeper refused the transfer
  QString reason_;
  Readiness::Clock::time_point askedAt_;  // the connection, or the answer that asked for a frame
  Alarm quiet_, due_, answerDue_, restDue_;
  QByteArray pendingAnswer_, rest_;  // an answer held back by the delay; a split one's rest
  int pendingFor_ = -1;
};
