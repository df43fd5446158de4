#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

#include "core/protocol.h"
#include "core/upgrade_session.h"
#include "link/host_lookup.h"
#include "link/link_failure.h"
#include "link/readiness.h"

// The upgrade session over a socket that this opens itself (non-blocking: socket, connect, send,
// recv), on whatever loop tells it when the socket is ready and when the answer time is up: the
// window's (QtReadiness) or the command line's (EpollLoop). Every upgrade runs through it, one
// device or thousands, so the rules that are not the session's live here once:
// - the port text is read here, and a click with a bad one closes the link before it throws;
// - a name is looked up off the loop (HostLookup), a numeric address on the spot; each address
//   of a name is tried in turn, and the attempt ends exactly once, whatever the device does;
// - what is waiting at a moment is one batch for the session, as a device's answer arrives;
// - a flood is no answer: a read that fills the chunk starts one, and the rest of it is read
//   and dropped, at most 256 KiB a turn, until a read finds nothing more waiting;
// - an answer while our last frame still waits to leave cannot be about it, since the device
//   has not read it: it is not taken, and the time-out ends a device that reads nothing;
// - the reason of a failure is the system's, told once.
class UpgradeLink : private Readiness::Client {
 public:
  // What the link saw, that the session's events answer.
  enum class Input { Click, Connecting, Connected, Answer, Lost, Failed, Timer };

  struct Observer {
    // The session's events for each input, before they are carried out.
    std::function<void(Input input, const UpgradeEvents &events)> events;
    // The bytes are valid for the call only. Each frame is put together for this alone: leave
    // it unset when nobody logs frames.
    std::function<void(const QByteArray &frame)> frameSent;
    std::function<void(const QByteArray &batch)> answerReceived;
    std::function<void(const LinkFailure &failure)> failed;
    // After every input, once its events are carried out. The link may be dropped from here.
    std::function<void()> changed;
  };

  UpgradeLink(Readiness &loop, HostLookup &lookup);
  ~UpgradeLink();
  UpgradeLink(const UpgradeLink &) = delete;
  UpgradeLink &operator=(const UpgradeLink &) = delete;

  void setObserver(Observer observer) { observer_ = std::move(observer); }
  void setTimeout(int milliseconds) {
    interval_ = std::chrono::milliseconds(milliseconds);
    session_.setAnswerTime(interval_);
  }
  // How long the lookup and the connect may take, together, before the attempt fails as "not
  // connected"; 0 leaves it to the system (the window's way, as designed), which can take
  // minutes for a device whose queue is full.
  void setConnectTimeout(int milliseconds) {
    connectTime_ = std::chrono::milliseconds(milliseconds);
  }

  // The click. Throws WebupError when the port text is not an integer, once the click has closed
  // the link. Returns the click's events (a refusal ends it at once), which also go to the
  // observer.
  UpgradeEvents start(const QString &host, const QString &portText, const QByteArray &image);
  // The image the next connection sends; a running transfer keeps its own.
  void setImage(const QByteArray &image) { session_.setImage(image); }
  // Ends whatever is under way at once and tells no one; the session starts afresh.
  void abandon();

  const UpgradeSession &session() const { return session_; }

 private:
  enum class Socket { None, LookingUp, Connecting, Open };

  void ready(unsigned events) override;
  void due() override;
  bool waitInRead(std::chrono::milliseconds limit) override;

  UpgradeEvents carryOut(const UpgradeEvents &events, Input input);
  void open(const QString &host, quint16 port);
  void looked(const LookupResult &result);
  void connectTo(std::vector<LinkAddress> addresses);
  void connectNext();
  void finishConnect();
  void connected();
  void send(const QByteArray &header, const QByteArray &payload);
  void flush();
  void receive(bool wait = false);
  void lost(QString reason);
  void fail(LinkFailure::Kind kind, const QString &reason);
  void drop();
  void watchFor(unsigned interest);

  Readiness &loop_;
  HostLookup &lookup_;
  std::unique_ptr<Readiness::Watch> watch_;
  UpgradeSession session_;
  Observer observer_;
  std::chrono::milliseconds interval_{protocol::kAnswerTime};
  std::chrono::milliseconds connectTime_{0};
  std::optional<Readiness::Clock::time_point> connectDeadline_;  // while looking up or connecting
  void setWatchDeadline();

  Socket socket_ = Socket::None;
  int fd_ = -1;
  HostLookup::Ticket ticket_ = 0;
  std::vector<LinkAddress> addresses_;
  size_t nextAddress_ = 0;
  int lastError_ = 0;
  QByteArray unsent_;  // the part of the last frame the system has not taken yet
  qsizetype unsentFrom_ = 0;
  bool flooding_ = false;
  std::chrono::milliseconds readLimit_{0};  // what SO_RCVTIMEO holds; 0: nothing set
  QString broken_;  // why the last send failed, told when the socket is next ready
};
