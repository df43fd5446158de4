// Frames from the client carry no length. A full DataFrame is 516 bytes and is taken the moment
// it is all there. A shorter one can only be the last block (or the header alone after a last
// full block), but it could also be the front of a full frame that TCP delivered in pieces. The
// client sends one frame and then waits, so nothing else can be mixed in: the receiver takes a
// short frame once no byte has followed it for a quiet time. A frame taken too early would show
// itself, because its remainder would then arrive after the acknowledgement: any byte after the
// last block fails the transfer, so a cut frame never becomes a complete image.
#include "net/device_emulator.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QMetaMethod>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/protocol.h"
#include "net/listen_socket.h"
#include "webimg/webimg_rx.h"

using namespace protocol;

namespace {
using Clock = Readiness::Clock;
constexpr qsizetype kChunk = 4096;
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

void closeSocket(int fd, bool reset) {
  if (reset) {
    const linger now{1, 0};  // no lingering: the system answers with RST
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  }
  ::close(fd);
}

QString peerOf(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getpeername(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) return {};
  char text[INET6_ADDRSTRLEN] = {};
  quint16 port = 0;
  if (address.ss_family == AF_INET) {
    const auto &in = reinterpret_cast<const sockaddr_in &>(address);
    ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    port = ntohs(in.sin_port);
  } else {
    const auto &in6 = reinterpret_cast<const sockaddr_in6 &>(address);
    ::inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
    port = ntohs(in6.sin6_port);
  }
  return QString::fromLatin1(text) + ':' + QString::number(port);
}
}  // namespace

// The listening socket: takes every client at once.
class DeviceEmulator::Listener : private Readiness::Client {
 public:
  Listener(DeviceEmulator &device, int fd)
      : device_(device), fd_(fd), watch_(device.loop_.watch(*this)) {
    watch_->setDescriptor(fd, Readiness::Readable);
  }
  ~Listener() {
    watch_->setDescriptor(-1, 0);
    ::close(fd_);
  }
  int fd() const { return fd_; }
  // Out of descriptors: the clients wait in the system's queue a little.
  void pause() {
    watch_->setDescriptor(-1, 0);
    watch_->setDeadline(device_.loop_.now() + kAcceptPause);
  }

 private:
  void ready(unsigned) override { device_.accept(); }
  void due() override { watch_->setDescriptor(fd_, Readiness::Readable); }

  DeviceEmulator &device_;
  int fd_;
  std::unique_ptr<Readiness::Watch> watch_;
};

// A client accepted and not served yet. It is read only as far as its greeting, so that what
// it says can be told while it waits; the rest stays in the system's buffer.
class DeviceEmulator::Waiting : private Readiness::Client {
 public:
  Waiting(DeviceEmulator &device, int fd)
      : fd(fd), acceptedAt(device.loop_.now()), device_(device), watch_(device.loop_.watch(*this)) {
    watch_->setDescriptor(fd, Readiness::Readable);
    watch_->setDeadline(acceptedAt + device.greetingTime_);
  }
  ~Waiting() {
    watch_->setDescriptor(-1, 0);
    if (fd >= 0) ::close(fd);
  }
  bool greeted() const { return heard == protocol::HelloFrame(); }
  // The socket goes to the client being served; this one is done.
  int release() {
    watch_->setDescriptor(-1, 0);
    return std::exchange(fd, -1);
  }

  int fd;
  const Clock::time_point acceptedAt;
  QByteArray heard;   // what it said so far, up to a greeting's length
  bool gone = false;  // it left while it waited

 private:
  void ready(unsigned) override {
    char bytes[protocol::kHelloSize];
    const ssize_t got =
        ::recv(fd, bytes, size_t(protocol::kHelloSize - heard.size()), MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (got <= 0) gone = true;
    if (got > 0) heard.append(bytes, got);
    // Heard enough: a whole greeting, or what cannot begin one, or the end.
    if (gone || greeted() || !protocol::HelloFrame().startsWith(heard))
      watch_->setDescriptor(-1, 0);
    device_.waitingSpoke();
  }
  void due() override { device_.greetingDue(this); }

  DeviceEmulator &device_;
  std::unique_ptr<Readiness::Watch> watch_;
};

// The client being served; its deadlines are the device's, which knows what it was asked for.
class DeviceEmulator::Served : private Readiness::Client {
 public:
  Served(DeviceEmulator &device, int fd)
      : fd(fd), device_(device), watch_(device.loop_.watch(*this)) {
    watch_->setDescriptor(fd, Readiness::Readable);
  }
  ~Served() {
    watch_->setDescriptor(-1, 0);
    if (fd >= 0) closeSocket(fd, false);
  }
  void close(bool reset) {
    watch_->setDescriptor(-1, 0);
    closeSocket(std::exchange(fd, -1), reset);
  }
  bool hasSpoken() const {
    char byte;
    return fd >= 0 && ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
  }

  int fd;

 private:
  void ready(unsigned) override { device_.onReadable(); }
  void due() override {}

  DeviceEmulator &device_;
  std::unique_ptr<Readiness::Watch> watch_;
};

DeviceEmulator::DeviceEmulator(QObject *parent) : DeviceEmulator(nullptr, parent) {}

DeviceEmulator::DeviceEmulator(Readiness &loop, QObject *parent) : DeviceEmulator(&loop, parent) {}

DeviceEmulator::DeviceEmulator(Readiness *loop, QObject *parent)
    : QObject(parent),
      ownLoop_(loop ? nullptr : std::make_unique<QtReadiness>()),
      loop_(loop ? *loop : *ownLoop_),
      idleTime_(WEBIMG_RX_FRAME_MS),
      greetingTime_(WEBIMG_RX_GREETING_MS),
      yieldTime_(WEBIMG_RX_YIELD_MS),
      rxConfig_(std::make_unique<webimg_rx_config>()),
      rx_(std::make_unique<webimg_rx>()),
      quiet_(loop_, [this] { act(webimg_rx_quiet(rx_.get())); }),
      due_(loop_, [this] { deadlinePassed(); }),
      answerDue_(loop_, [this] { deliver(std::exchange(pendingAnswer_, {}), pendingFor_); }),
      restDue_(loop_, [this] { write(std::exchange(rest_, {})); }) {
  // Any image, up to the last block a number can name; it lives in image_, not in slots.
  *rxConfig_ = webimg_rx_config{};
  rxConfig_->capacity = 65536u * WEBIMG_RX_BLOCK;
  rxConfig_->take_any = WEBIMG_RX_TAKE_ANY;
}

// A client still connected is dropped without reporting to anyone: the emulator is going.
DeviceEmulator::~DeviceEmulator() = default;

void DeviceEmulator::listen(const QHostAddress &address, quint16 port) {
  const int fd = openListenSocket(address, port);
  port_ = boundPort(fd);
  listener_ = std::make_unique<Listener>(*this, fd);
}

// Every client is taken from the system's queue at once, so that the time each has to greet
// runs from its connection, whoever is being served meanwhile.
void DeviceEmulator::accept() {
  for (;;) {
    const int fd = ::accept4(listener_->fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        listener_->pause();
      if (errno == EINTR || errno == ECONNABORTED) continue;
      break;
    }
    if (qsizetype(waiting_.size()) >= kMaxWaiting) makeRoom();
    waiting_.push_back(std::make_unique<Waiting>(*this, fd));
  }
  serveNext();
}

// The oldest waiting client that has not greeted goes, or else the oldest of all, which is the
// nearest to giving up: a newcomer is never turned away.
void DeviceEmulator::makeRoom() {
  for (const auto &waiting : waiting_)
    if (!waiting->greeted()) return drop(waiting.get());
  waiting_.pop_front();
}

void DeviceEmulator::drop(Waiting *waiting) {
  waiting_.remove_if([waiting](const auto &w) { return w.get() == waiting; });
}

bool DeviceEmulator::anyGreetedWaiting() const {
  return std::any_of(waiting_.cbegin(), waiting_.cend(),
                     [](const auto &waiting) { return waiting->greeted(); });
}

// A waiting client greeted: the one being served goes at once if it has not said a word, and
// once it has stalled otherwise, so that it cannot hold up a client that wants an upgrade.
void DeviceEmulator::waitingSpoke() {
  if (!client_ || phase_ == Phase::Failed || !anyGreetedWaiting()) return;
  if (phase_ == Phase::Greeting && !spoke_ && !client_->hasSpoken())
    return fail("it said nothing while another client greeted");
  schedule();
}

// The greeting time holds for those that wait too: they never got a turn.
void DeviceEmulator::greetingDue(Waiting *waiting) {
  if (!waiting->greeted()) drop(waiting);
}

void DeviceEmulator::serveNext() {
  if (client_ || waiting_.empty()) return;
  // The one that greeted last, since it wants an upgrade and has the most of its own answer time
  // left; with none, the oldest, whose greeting time runs out first.
  auto next = waiting_.begin();
  for (auto it = waiting_.rbegin(); it != waiting_.rend(); ++it)
    if ((*it)->greeted()) {
      next = std::prev(it.base());
      break;
    }
  const std::unique_ptr<Waiting> waiting = std::move(*next);
  waiting_.erase(next);
  const int fd = waiting->release();
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  client_ = std::make_unique<Served>(*this, fd);
  phase_ = Phase::Greeting;
  spoke_ = false;
  webimg_rx_init(rx_.get(), rxConfig_.get());
  image_.clear();
  blocks_ = 0;
  readySent_ = false;
  reason_.clear();
  askFrom(waiting->acceptedAt);
  emit clientConnected(peerOf(fd));
  // It may have greeted, or left, while it waited.
  Served *served = client_.get();
  if (!waiting->heard.isEmpty()) take(waiting->heard.constData(), waiting->heard.size());
  if (client_.get() == served && waiting->gone) onDisconnected();
}

// One read a turn, unless it filled the chunk: the loop says when more has come, and a second
// read that finds nothing would cost a system call on every block.
void DeviceEmulator::onReadable() {
  char bytes[kChunk];
  while (client_ && client_->fd >= 0) {
    const ssize_t got = ::recv(client_->fd, bytes, kChunk, MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (got <= 0) return onDisconnected();
    take(bytes, got);
    if (got < kChunk) return;
  }
}

void DeviceEmulator::take(const char *bytes, qsizetype size) {
  if (phase_ == Phase::Failed) return;
  spoke_ = true;
  const auto what =
      webimg_rx_input(rx_.get(), reinterpret_cast<const uint8_t *>(bytes), size_t(size));
  // A frame held past its header may be the last block; perhaps more of it is on its way.
  if (what == WEBIMG_RX_WAIT && phase_ == Phase::Blocks && rx_->fill >= kHeaderSize)
    quiet_.after(quietTime_);
  else
    quiet_.cancel();
  act(what);
}

void DeviceEmulator::act(int what) {
  switch (webimg_rx_do(what)) {
    case WEBIMG_RX_WRITE:  // the emulator's flash is memory: written at once
      return act(webimg_rx_written(rx_.get()));
    case WEBIMG_RX_SEND:
      return answered();
    case WEBIMG_RX_REFUSED:
      return fail(refusal());
    case WEBIMG_RX_WAIT:
    case WEBIMG_RX_COMPLETE:  // comes only from webimg_rx_closed(), in onDisconnected()
      return;
  }
}

// The receiver answers: the greeting, or a block taken.
void DeviceEmulator::answered() {
  if (phase_ != Phase::Greeting) return takeBlock();
  phase_ = Phase::Blocks;
  emit frameReceived(HelloFrame());
  emit greeted();
  answer(ReadyFrame(), -1);
}

void DeviceEmulator::takeBlock() {
  const quint32 block = quint32(rx_->answer[2]) << 8 | rx_->answer[3];
  const QByteArrayView payload(rx_->payload, rx_->size);
  // Made only for a listener (a trace): a bench of a thousand devices has none.
  static const QMetaMethod frameSignal = QMetaMethod::fromSignal(&DeviceEmulator::frameReceived);
  if (isSignalConnected(frameSignal)) {
    const char header[] = {0x00, 0x03, char(block >> 8), char(block & 0xFF)};
    emit frameReceived(QByteArray(header, kHeaderSize).append(payload));
  }
  image_ += payload;
  ++blocks_;
  emit blockReceived(int(block), int(payload.size()));
  // The last block is the short one, or block 65535, after which no block has a number.
  const bool last = payload.size() < qsizetype(WEBIMG_RX_BLOCK) || block == 65535;

  if (faulty(Fault::CloseAfter, int(block))) {
    reason_ = QString("closed by the device after block %1").arg(block);
    return closeClient(false);
  }
  if (faulty(Fault::ResetAfter, int(block))) {
    reason_ = QString("reset by the device after block %1").arg(block);
    return closeClient(true);
  }
  if (faulty(Fault::ReadyAfter, int(block)) && !readySent_) {
    readySent_ = true;
    image_.clear();  // the client starts again from block 0: so does the receiver, greeted
    webimg_rx_init(rx_.get(), rxConfig_.get());
    const QByteArray hello = HelloFrame();
    (void)webimg_rx_input(rx_.get(), reinterpret_cast<const uint8_t *>(hello.constData()),
                          size_t(hello.size()));
    return answer(ReadyFrame(), int(block));
  }
  if (last) phase_ = Phase::Finished;
  if (last && keeper_)
    if (const std::optional<QString> why = keeper_(image_)) {
      reason_ = *why;
      return closeClient(false);
    }
  if (faulty(Fault::PastEnd, int(block))) {
    // The device did not take the block: the receiver, which has moved on, goes back to it.
    if (!last) rx_->offset -= WEBIMG_RX_BLOCK;
    return answer(AckFrame(0xFFFE), int(block));
  }
  answer(QByteArray(reinterpret_cast<const char *>(rx_->answer), 4), int(block));
}

// The receiver's refusal in the emulator's words, which its log and its tests have always used.
QString DeviceEmulator::refusal() const {
  switch (webimg_rx_reason(rx_->reason)) {
    case WEBIMG_RX_UNASKED:
      if (phase_ != Phase::Greeting) return "more than one frame without waiting";
      [[fallthrough]];  // more than the greeting in its batch: it did not greet as a client does
    case WEBIMG_RX_NOT_GREETING:
      return "the client did not greet with FF FF FF FF FF FF";
    case WEBIMG_RX_WRONG_FRAME:
      return QString("expected a frame for block %1").arg(rx_->offset / WEBIMG_RX_BLOCK);
    case WEBIMG_RX_AFTER_LAST:
      return "bytes arrived after the last block";
    default:  // a cut connection is told by onDisconnected(); no capacity or check applies
      return "the receiver refused the transfer";
  }
}

void DeviceEmulator::answer(const QByteArray &frame, int forBlock) {
  int delay = delay_;
  for (const Fault &fault : faults_) delay += fault.kind == Fault::Slow ? fault.n : 0;
  // The client's time for its next frame runs from the answer, also from one a fault withholds:
  // a client cannot hold the device by waiting for it.
  askFrom(loop_.now() + std::chrono::milliseconds(delay));
  if (faulty(Fault::Silent)) return;
  if (delay > 0) {
    pendingAnswer_ = frame;
    pendingFor_ = forBlock;
    answerDue_.after(std::chrono::milliseconds(delay));
    return;
  }
  deliver(frame, forBlock);
}

void DeviceEmulator::deliver(const QByteArray &frame, int forBlock) {
  if (faulty(Fault::Double, forBlock)) return write(frame + frame);
  if (faulty(Fault::Split, forBlock)) {
    write(frame.left(2));
    // Long enough apart that the client reads two batches.
    rest_ = frame.mid(2);
    restDue_.after(std::chrono::milliseconds(50));
    return;
  }
  write(frame);
}

bool DeviceEmulator::faulty(Fault::Kind kind, std::optional<int> n) const {
  return std::any_of(faults_.begin(), faults_.end(),
                     [&](const Fault &f) { return f.kind == kind && (!n || f.n == *n); });
}

void DeviceEmulator::write(const QByteArray &bytes) {
  if (!client_ || client_->fd < 0 || bytes.isEmpty()) return;
  emit answerSent(bytes);  // before it leaves, so a trace holds every answer the client has seen
  [[maybe_unused]] const ssize_t sent =
      ::send(client_->fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
}

void DeviceEmulator::askFrom(Clock::time_point when) {
  askedAt_ = when;
  schedule();
}

// The alarm rings at the deadline of what the client is asked for, or sooner, at the yield time,
// while another client that has greeted waits.
void DeviceEmulator::schedule() {
  if (!client_ || phase_ == Phase::Failed) return due_.cancel();
  Clock::time_point at = askedAt_ + (phase_ == Phase::Greeting ? greetingTime_ : idleTime_);
  if (anyGreetedWaiting()) at = std::min(at, askedAt_ + yieldTime_);
  due_.at(at);
}

void DeviceEmulator::deadlinePassed() {
  if (!client_ || phase_ == Phase::Failed) return;
  const auto waited = loop_.now() - askedAt_;
  const std::chrono::milliseconds limit = phase_ == Phase::Greeting ? greetingTime_ : idleTime_;
  const bool late = waited >= limit;
  // Not late, and the one that waited has gone meanwhile: the client keeps its whole time.
  if (!late && !(anyGreetedWaiting() && waited >= yieldTime_)) return schedule();
  const QString within = QString(" within %1 ms").arg((late ? limit : yieldTime_).count());
  const QString yielding = late ? QString() : QStringLiteral(", while another client waited");
  if (phase_ == Phase::Finished)
    // The bench checks nothing, so nothing vouches for an image whose client does not leave: it
    // is not complete here, where a device that checked it takes it (webimg_rx_late).
    return fail("the client did not leave" + within + " of the last answer" + yielding);
  (void)webimg_rx_late(rx_.get());
  if (phase_ == Phase::Greeting) return fail("the client did not greet" + within + yielding);
  fail(QString("block %1 did not come whole").arg(rx_->offset / WEBIMG_RX_BLOCK) + within +
       " of the answer that asked for it" + yielding);
}

void DeviceEmulator::fail(const QString &reason) {
  if (!client_) return;
  reason_ = reason;
  closeClient(false);
}

// The device ends the connection itself: the transfer ends with it.
void DeviceEmulator::closeClient(bool reset) {
  quiet_.cancel();
  phase_ = Phase::Failed;
  client_->close(reset);
  onDisconnected();
}

void DeviceEmulator::onDisconnected() {
  if (!client_) return;
  quiet_.cancel();
  due_.cancel();
  answerDue_.cancel();
  restDue_.cancel();
  pendingAnswer_.clear();
  rest_.clear();
  Outcome outcome;
  outcome.blocks = blocks_;
  // Complete when the receiver says so and the device did not end the transfer itself.
  outcome.complete = webimg_rx_closed(rx_.get()) == WEBIMG_RX_COMPLETE && phase_ != Phase::Failed;
  outcome.silent = !spoke_;
  if (outcome.complete) {
    outcome.image = image_;
  } else {
    outcome.reason = !reason_.isEmpty()          ? reason_
                     : phase_ == Phase::Greeting ? QString("the client left before greeting")
                     : blocks_ == 0              ? QString("the client left before block 0")
                                    : QString("the client left after %1 blocks").arg(blocks_);
  }
  client_.reset();
  image_.clear();
  emit transferEnded(outcome);
  serveNext();
}
