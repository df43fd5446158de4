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
#include "webimg/webimg_queue.h"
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

// The address alone, as the room tells peers apart: 4 bytes for IPv4, 16 for IPv6.
QByteArray peerBytes(const sockaddr_storage &address) {
  if (address.ss_family == AF_INET) {
    const auto &in = reinterpret_cast<const sockaddr_in &>(address);
    return QByteArray(reinterpret_cast<const char *>(&in.sin_addr), 4);
  }
  const auto &in6 = reinterpret_cast<const sockaddr_in6 &>(address);
  return QByteArray(reinterpret_cast<const char *>(&in6.sin6_addr), 16);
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

// The listening socket: takes every client the waiting room has a place for; the others wait
// in the system's queue, in the order they came.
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
  // No place for another: the clients wait in the system's queue until one frees.
  void hold(bool held) {
    if (held != held_)
      watch_->setDescriptor(held ? -1 : fd_, held ? 0u : unsigned(Readiness::Readable));
    held_ = held;
  }

 private:
  void ready(unsigned) override { device_.accept(); }
  void due() override {
    if (!held_) watch_->setDescriptor(fd_, Readiness::Readable);
  }

  DeviceEmulator &device_;
  int fd_;
  bool held_ = false;
  std::unique_ptr<Readiness::Watch> watch_;
};

// A client accepted and not served yet, in its place of the waiting room. It is read only as
// far as its greeting, so that what it says can be told while it waits; the rest stays in the
// system's buffer.
class DeviceEmulator::Waiting : private Readiness::Client {
 public:
  Waiting(DeviceEmulator &device, int fd)
      : fd(fd), acceptedAt(device.loop_.now()), device_(device), watch_(device.loop_.watch(*this)) {
    watch_->setDescriptor(fd, Readiness::Readable);
    // The room weighs it again when its grace to greet ends, and when its greeting time does.
    watch_->setDeadline(acceptedAt + std::chrono::milliseconds(device.room_->grace_ms));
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

  void hear() { ready(0); }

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
    device_.waitingSpoke(this);
  }
  void due() override {
    if (device_.loop_.now() < acceptedAt + device_.greetingTime())
      watch_->setDeadline(acceptedAt + device_.greetingTime());
    device_.serveNext();  // last: it may close this one
  }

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
      room_(std::make_unique<webimg_queue>()),
      rxConfig_(std::make_unique<webimg_rx_config>()),
      rx_(std::make_unique<webimg_rx>()),
      quiet_(loop_, [this] { act(webimg_rx_quiet(rx_.get())); }),
      due_(loop_, [this] { deadlinePassed(); }),
      answerDue_(loop_, [this] { deliver(std::exchange(pendingAnswer_, {}), pendingFor_); }),
      restDue_(loop_, [this] { write(std::exchange(rest_, {})); }) {
  // No pauses: the emulator's image is memory, which nothing wears, and a bench's retries must
  // meet each refusal again.
  webimg_queue_init(room_.get(), places_.data(), kPlaces, nullptr, 0);
  atPlace_.resize(kPlaces);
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

uint32_t DeviceEmulator::nowMs() const {
  using namespace std::chrono;
  return uint32_t(duration_cast<milliseconds>(loop_.now().time_since_epoch()).count());
}

// Every client the room has a place for is taken from the system's queue at once, so that the
// time each has to greet runs from its connection, whoever is being served meanwhile.
void DeviceEmulator::accept() {
  while (webimg_queue_room(room_.get(), nowMs())) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int fd = ::accept4(listener_->fd(), reinterpret_cast<sockaddr *>(&address), &length,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        listener_->pause();
      if (errno == EINTR || errno == ECONNABORTED) continue;
      break;
    }
    const QByteArray peer = peerBytes(address);
    uint32_t place = 0, pushedOut = 0;
    const auto arrival =
        webimg_queue_arrive(room_.get(), reinterpret_cast<const uint8_t *>(peer.constData()),
                            size_t(peer.size()), nowMs(), &place, &pushedOut);
    if (arrival != WEBIMG_QUEUE_PLACED) {  // paused: closed before its greeting is answered
      ::close(fd);
      continue;
    }
    if (pushedOut != WEBIMG_QUEUE_NONE) atPlace_[pushedOut].reset();
    atPlace_[place] = std::make_unique<Waiting>(*this, fd);
    // Served at once when the device is free; else what it sent while it waited in the system's
    // queue is heard before the next newcomer is weighed against it: one that has greeted keeps
    // its place.
    if (!client_)
      serveNext();
    else
      atPlace_[place]->hear();
  }
  serveNext();
}

// A waiting client greeted: the one being served goes at once if it has not said a word, and
// once it has stalled otherwise, so that it cannot hold up a client that wants an upgrade.
void DeviceEmulator::waitingSpoke(Waiting *waiting) {
  if (waiting->greeted())
    for (uint32_t place = 0; place < kPlaces; ++place)
      if (atPlace_[place].get() == waiting) webimg_queue_greeted(room_.get(), place);
  if (!client_) return serveNext();
  if (phase_ == Phase::Failed || !webimg_queue_greeted_waiting(room_.get())) return;
  if (phase_ == Phase::Greeting && !spoke_ && !client_->hasSpoken())
    return fail("it said nothing while another client greeted");
  schedule();
}

// The room says who goes (not greeted in time, or from an address paused) and who is next.
void DeviceEmulator::serveNext() {
  const uint32_t now = nowMs();
  for (uint32_t place; (place = webimg_queue_expired(room_.get(), now)) != WEBIMG_QUEUE_NONE;) {
    atPlace_[place].reset();
    webimg_queue_left(room_.get(), place);
  }
  const uint32_t place = client_ ? WEBIMG_QUEUE_NONE : webimg_queue_next(room_.get(), now);
  listener_->hold(!webimg_queue_room(room_.get(), now));
  if (place == WEBIMG_QUEUE_NONE) return;
  servedPlace_ = place;
  const std::unique_ptr<Waiting> waiting = std::move(atPlace_[place]);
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
  refused_ = false;
  reason_.clear();
  askFrom(waiting->acceptedAt);
  servedPeer_ = peerOf(fd);
  emit clientConnected(servedPeer_);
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
      refused_ = true;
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
      refused_ = true;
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

// What the client served has for what it is asked now, by the room's rule: the receiver's
// deadlines, or shorter while another client that has greeted waits.
std::chrono::milliseconds DeviceEmulator::limit() const {
  const webimg_queue_stage stage = phase_ == Phase::Greeting ? WEBIMG_QUEUE_GREETING
                                   : blocks_ == 0            ? WEBIMG_QUEUE_FIRST_BLOCK
                                                             : WEBIMG_QUEUE_BLOCK;
  return std::chrono::milliseconds(webimg_queue_limit(room_.get(), stage));
}

void DeviceEmulator::schedule() {
  if (!client_ || phase_ == Phase::Failed) return due_.cancel();
  due_.at(askedAt_ + limit());
}

void DeviceEmulator::deadlinePassed() {
  if (!client_ || phase_ == Phase::Failed) return;
  const std::chrono::milliseconds limit = this->limit();
  // Not late, and the one that waited has gone meanwhile: the client keeps its whole time.
  if (loop_.now() - askedAt_ < limit) return schedule();
  const std::chrono::milliseconds own{phase_ == Phase::Greeting ? room_->greeting_ms
                                                                : room_->frame_ms};
  const QString within = QString(" within %1 ms").arg(limit.count());
  const QString yielding =
      limit < own ? QStringLiteral(", while another client waited") : QString();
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
  // Blocks taken and the transfer refused: a device spent flash on them, and the peer pauses.
  // The emulator's image is memory, which nothing wears: a client that left or stalled pauses no
  // one here, nor do the faults, which are the emulator's own doing.
  const bool spent = refused_ && blocks_ > 0 && fault_.kind == Fault::None;
  const webimg_queue_end how = outcome.complete ? WEBIMG_QUEUE_COMPLETE
                               : spent          ? WEBIMG_QUEUE_SPENT
                                                : WEBIMG_QUEUE_UNSPENT;
  if (const uint32_t pause = webimg_queue_ended(room_.get(), servedPlace_, nowMs(), how))
    emit peerPaused(servedPeer_.left(servedPeer_.lastIndexOf(':')), int(pause));
  client_.reset();
  image_.clear();
  emit transferEnded(outcome);
  serveNext();
}
