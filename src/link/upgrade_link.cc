#include "link/upgrade_link.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include "core/errno_text.h"
#include "core/errors.h"
#include "core/port_text.h"

UpgradeLink::UpgradeLink(Readiness &loop, HostLookup &lookup)
    : loop_(loop), lookup_(lookup), watch_(loop.watch(*this)) {}

// A connection still open at the end is dropped without telling anyone.
UpgradeLink::~UpgradeLink() { drop(); }

void UpgradeLink::abandon() {
  drop();
  watch_->setDeadline(std::nullopt);
  session_ = UpgradeSession();
  session_.setAnswerTime(interval_);
}

UpgradeEvents UpgradeLink::start(const QString &host, const QString &portText,
                                 const QByteArray &image) {
  if (!session_.takesClicks()) return {};  // a disabled button takes no click
  const Parsed<int> port = readPortText(portText);
  if (!port) {
    // The click has closed the old connection before it reads the port.
    carryOut(session_.startRequested(host, std::nullopt, image), Input::Click);
    throw WebupError(port.reason());
  }
  return carryOut(session_.startRequested(host, *port, image), Input::Click);
}

UpgradeEvents UpgradeLink::carryOut(const UpgradeEvents &events, Input input) {
  if (!events.isEmpty() && observer_.events) observer_.events(input, events);
  for (const UpgradeEvent &event : events) {
    switch (event.kind) {
      case UpgradeEvent::Connect:
        open(event.host, event.port);
        break;
      case UpgradeEvent::Abandon:
      case UpgradeEvent::Closed:
        drop();
        break;
      case UpgradeEvent::Send:
        send(event.bytes, event.payload);
        break;
      case UpgradeEvent::Connecting:  // what the observer shows; the socket has nothing to do
      case UpgradeEvent::Connected:
      case UpgradeEvent::BlockSent:
      case UpgradeEvent::Restart:
      case UpgradeEvent::TimedOut:
      case UpgradeEvent::Ended:
        break;
    }
  }
  setWatchDeadline();
  if (observer_.changed) observer_.changed();
  return events;
}

// The session's answer deadline, or, while the attempt is under way, the connect deadline.
void UpgradeLink::setWatchDeadline() {
  const bool attempting = socket_ == Socket::LookingUp || socket_ == Socket::Connecting;
  watch_->setDeadline(attempting && connectDeadline_ ? connectDeadline_ : session_.deadline());
}

void UpgradeLink::open(const QString &host, quint16 port) {
  if (connectTime_.count() > 0) connectDeadline_ = loop_.now() + connectTime_;
  const QByteArray name = host.toUtf8();
  addresses_.clear();
  nextAddress_ = 0;
  lastError_ = 0;
  if (const std::optional<LinkAddress> address = HostLookup::numeric(name, port))
    return connectTo({*address});
  if (name.isEmpty()) return fail(LinkFailure::NotFound, QStringLiteral("Host not found"));
  socket_ = Socket::LookingUp;
  ticket_ = lookup_.find(name, port, [this](const LookupResult &result) { looked(result); });
}

void UpgradeLink::looked(const LookupResult &result) {
  ticket_ = 0;
  socket_ = Socket::None;
  if (result.addresses.empty()) return fail(LinkFailure::NotFound, result.error);
  connectTo(result.addresses);
}

// The attempt reaches the connect stage; the session may give it up while it says so.
void UpgradeLink::connectTo(std::vector<LinkAddress> addresses) {
  addresses_ = std::move(addresses);
  carryOut(session_.connecting(), Input::Connecting);
  if (socket_ == Socket::None && session_.situation() == UpgradeSession::Connecting) connectNext();
}

// Each address in turn, until one takes the connection; the last one's refusal is told.
void UpgradeLink::connectNext() {
  while (nextAddress_ < addresses_.size()) {
    const LinkAddress &address = addresses_[nextAddress_++];
    fd_ = ::socket(address.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
      const int error = errno;
      if (error == EMFILE || error == ENFILE)
        return fail(LinkFailure::NoDescriptor, errnoText(error));
      lastError_ = error;
      continue;
    }
    if (::connect(fd_, reinterpret_cast<const sockaddr *>(&address.address), address.length) == 0)
      return connected();
    if (errno == EINPROGRESS) {
      socket_ = Socket::Connecting;
      watchFor(Readiness::Writable);
      return;
    }
    lastError_ = errno;
    ::close(fd_);
    fd_ = -1;
  }
  const int error = lastError_ ? lastError_ : ECONNREFUSED;
  fail(error == ECONNREFUSED ? LinkFailure::Refused : LinkFailure::Other, errnoText(error));
}

void UpgradeLink::finishConnect() {
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  if (error == 0) return connected();
  watchFor(0);
  ::close(fd_);
  fd_ = -1;
  socket_ = Socket::None;
  lastError_ = error;
  connectNext();
}

void UpgradeLink::connected() {
  socket_ = Socket::Open;
  connectDeadline_.reset();
  const int on = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // Blocking from here on, so that waitInRead() can wait in its read; every other call says
  // MSG_DONTWAIT and never waits.
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  readLimit_ = std::chrono::milliseconds(0);
  flooding_ = false;
  unsent_.clear();
  watchFor(Readiness::Readable);
  carryOut(session_.connected(loop_.now()), Input::Connected);
}

// A block goes out from the image itself, its header beside it: one sendmsg(), no copy.
void UpgradeLink::send(const QByteArray &header, const QByteArray &payload) {
  if (socket_ != Socket::Open) return;
  if (observer_.frameSent) observer_.frameSent(header + payload);
  if (!unsent_.isEmpty()) {  // still behind with the last one: this one waits behind it
    unsent_ += header + payload;
    return;
  }
  iovec parts[2] = {{const_cast<char *>(header.constData()), size_t(header.size())},
                    {const_cast<char *>(payload.constData()), size_t(payload.size())}};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = payload.isEmpty() ? 1 : 2;
  const qsizetype size = header.size() + payload.size();
  const ssize_t sent = ::sendmsg(fd_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (sent == size) return;
  if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
    // The device has gone. It is told once this event is over, when the socket says it is
    // ready, so that an event never ends inside another.
    broken_ = errnoText();
    watchFor(Readiness::Readable | Readiness::Writable);
    return;
  }
  unsent_ = header + payload;
  unsentFrom_ = sent > 0 ? sent : 0;
  watchFor(Readiness::Readable | Readiness::Writable);
}

void UpgradeLink::flush() {
  while (!unsent_.isEmpty()) {
    const ssize_t sent = ::send(fd_, unsent_.constData() + unsentFrom_,
                                size_t(unsent_.size() - unsentFrom_), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      return lost(errnoText());
    }
    unsentFrom_ += sent;
    if (unsentFrom_ == unsent_.size()) {
      unsent_.clear();
      unsentFrom_ = 0;
    }
  }
  watchFor(Readiness::Readable);
}

void UpgradeLink::ready(unsigned events) {
  if (socket_ == Socket::Connecting) {
    if (events & Readiness::Writable) finishConnect();
    return;
  }
  if (socket_ != Socket::Open) return;
  if (!broken_.isEmpty()) return lost(broken_);
  if (events & Readiness::Writable) {
    flush();
    if (socket_ != Socket::Open) return;
  }
  if (events & Readiness::Readable) receive();
}

// One read takes what is waiting. An answer is 4 bytes, so a read that fills the chunk is a
// flood and no answer, whatever follows. The rest of a flood is read and dropped, at most
// kDrainPerTurn bytes per turn of the loop, so that a device that never stops sending can
// neither fill the memory nor hold the loop; until a read finds nothing more waiting, what
// arrives still belongs to the same flood.
void UpgradeLink::receive(bool wait) {
  constexpr qsizetype kChunk = 4096, kDrainPerTurn = 256 * 1024;
  char chunk[kChunk];
  const bool continued = flooding_;
  QString reason;
  bool closed = false;
  int flags = wait ? 0 : MSG_DONTWAIT;
  const auto readInto = [&](char *into) -> ssize_t {
    const ssize_t got = ::recv(fd_, into, kChunk, flags);
    flags = MSG_DONTWAIT;
    if (got == 0) closed = true;
    if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      closed = true;
      reason = errnoText();
    }
    return got;
  };
  const ssize_t got = readInto(chunk);
  if (got < 0 && !closed) return;
  const qsizetype size = got > 0 ? got : 0;
  qsizetype dropped = 0;  // flood the session never sees as a batch
  if (continued || size == kChunk) {
    char sink[kChunk];
    qsizetype drained = size, last = size;
    while (!closed && last == kChunk && drained < kDrainPerTurn) {
      last = readInto(sink);
      if (last > 0) drained += last;
    }
    flooding_ = !closed && last == kChunk;
    dropped = continued ? drained : drained - size;
  }
  if (size > 0) {
    const QByteArray batch = QByteArray::fromRawData(chunk, size);
    if (observer_.answerReceived) observer_.answerReceived(batch);
    if (!continued && unsent_.isEmpty()) {
      if (dropped > 0) session_.bytesDropped(dropped);
      carryOut(session_.bytesArrived(batch, loop_.now()), Input::Answer);
      if (socket_ != Socket::Open) return;  // the answer ended the transfer and closed
    } else if (continued && dropped > 0) {
      session_.bytesDropped(dropped);
    }
  }
  if (closed) lost(reason);
}

// The device closed or reset the connection, or it went while a frame was leaving.
void UpgradeLink::lost(QString reason) {
  drop();
  if (!reason.isEmpty() && observer_.failed) observer_.failed({LinkFailure::Closed, reason});
  carryOut(session_.linkLost(), Input::Lost);
}

void UpgradeLink::fail(LinkFailure::Kind kind, const QString &reason) {
  drop();
  if (observer_.failed) observer_.failed({kind, reason});
  carryOut(session_.linkLost(), Input::Failed);
}

void UpgradeLink::drop() {
  if (ticket_) lookup_.cancel(ticket_);
  ticket_ = 0;
  if (fd_ >= 0) {
    watchFor(0);
    ::close(fd_);
  }
  fd_ = -1;
  socket_ = Socket::None;
  connectDeadline_.reset();
  unsent_.clear();
  unsentFrom_ = 0;
  flooding_ = false;
  broken_.clear();
}

void UpgradeLink::watchFor(unsigned interest) {
  watch_->setDescriptor(interest ? fd_ : -1, interest);
}

// The read waits at most `limit`: SO_RCVTIMEO is set again only when what it holds would
// overrun the limit by more than a millisecond, which the answer time, set anew with every
// block, never does. A read that runs out of time has taken nothing; the loop sees the deadline.
bool UpgradeLink::waitInRead(std::chrono::milliseconds limit) {
  using namespace std::chrono;
  if (socket_ != Socket::Open || !unsent_.isEmpty() || !broken_.isEmpty() || flooding_)
    return false;
  limit = std::max(limit, milliseconds(1));
  if (readLimit_ == milliseconds(0) || limit + milliseconds(1) < readLimit_) {
    const timeval time{time_t(limit.count() / 1000), suseconds_t(limit.count() % 1000 * 1000)};
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &time, sizeof time) != 0) return false;
    readLimit_ = limit;
  }
  receive(true);
  return true;
}

// Early or late, the session decides: before its deadline the time changes nothing.
void UpgradeLink::due() {
  const bool attempting = socket_ == Socket::LookingUp || socket_ == Socket::Connecting;
  if (attempting && connectDeadline_ && loop_.now() >= *connectDeadline_)
    return fail(
        LinkFailure::TimedOut,
        QStringLiteral("no connection within %1 ms (--connect-timeout)").arg(connectTime_.count()));
  carryOut(session_.timePassed(loop_.now()), Input::Timer);
}
