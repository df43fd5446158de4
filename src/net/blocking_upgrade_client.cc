#include "net/blocking_upgrade_client.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/errors.h"
#include "core/port_text.h"

namespace {
constexpr ssize_t kChunk = 4096, kDrainPerStep = 256 * 1024;

QString reasonFor(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

timeval toTimeval(std::chrono::microseconds wait) {
  // Zero would mean "wait for ever" to the system; the least wait is one microsecond.
  const auto us = std::max<std::chrono::microseconds::rep>(wait.count(), 1);
  return {time_t(us / 1000000), suseconds_t(us % 1000000)};
}
}  // namespace

BlockingUpgradeClient::~BlockingUpgradeClient() { closeSocket(); }

const UpgradeOutcome &BlockingUpgradeClient::run(const QString &host, const QString &portText,
                                                 const QByteArray &image) {
  int port = 0;
  try {
    port = readPortText(portText);
  } catch (const WebupError &) {
    carryOut(session_.startRequested(host, std::nullopt, image));
    throw;
  }
  carryOut(session_.startRequested(host, port, image));
  if (session_.situation() == UpgradeSession::Connecting) connectTo(host, quint16(port));
  while (session_.outcome().kind == UpgradeOutcome::Running && fd_ >= 0) {
    if (timing_ && Clock::now() >= deadline_) {
      timing_ = false;
      carryOut(session_.timerFired());
    } else {
      receive();
    }
  }
  closeSocket();  // whatever is left open ends with the transfer, unreported
  return session_.outcome();
}

void BlockingUpgradeClient::carryOut(const UpgradeActions &actions) {
  for (const UpgradeAction &action : actions) {
    switch (action.kind) {
      case UpgradeAction::Connect:  // run() connects once this list is carried out
        break;
      case UpgradeAction::Close:
        // Closing an open connection reports it, as the event-loop client's socket does.
        if (fd_ >= 0) {
          closeSocket();
          carryOut(session_.disconnected());
        }
        break;
      case UpgradeAction::Send:
        send(action.bytes);
        break;
      case UpgradeAction::StartTimer:
        timing_ = true;
        deadline_ = Clock::now() + interval_;
        break;
      case UpgradeAction::StopTimer:
        timing_ = false;
        break;
      case UpgradeAction::SetProgress:
        if (observer_.progressed) observer_.progressed();
        break;
      case UpgradeAction::ShowText:
        if (observer_.textShown) observer_.textShown(action.value, action.key);
        break;
      case UpgradeAction::EnableButton:
      case UpgradeAction::DisableButton:
        break;
    }
  }
}

// Every address the name stands for is tried in turn, as Qt's socket does. The attempt is one
// blocking connect() each, which ends exactly once: connected, or failed with its reason.
void BlockingUpgradeClient::connectTo(const QString &host, quint16 port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo *found = nullptr;
  const int lookup = ::getaddrinfo(host.toUtf8().constData(), QByteArray::number(port).constData(),
                                   &hints, &found);
  if (lookup != 0) {
    const bool unknown = lookup == EAI_NONAME || lookup == EAI_NODATA || lookup == EAI_FAIL;
    return failWith(unknown ? QAbstractSocket::HostNotFoundError : QAbstractSocket::NetworkError,
                    unknown ? QStringLiteral("Host not found")
                            : QString::fromLocal8Bit(::gai_strerror(lookup)));
  }
  carryOut(session_.connecting());
  int error = ECONNREFUSED;
  for (const addrinfo *a = found; a && fd_ < 0; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      error = errno;
      continue;
    }
    int result;
    do result = ::connect(fd, a->ai_addr, a->ai_addrlen);
    while (result != 0 && errno == EINTR);
    if (result == 0) {
      fd_ = fd;
    } else {
      error = errno;
      ::close(fd);
    }
  }
  ::freeaddrinfo(found);
  if (fd_ < 0) return fail(error);
  const int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  carryOut(session_.connected());
}

// A send returns once the whole frame is with the system, so no answer can be read before our
// frame has left. A device that stops reading holds it up to the end of the answer time, and
// the time-out ends the transfer there.
void BlockingUpgradeClient::send(const QByteArray &frame) {
  if (fd_ < 0) return;
  if (observer_.frameSent) observer_.frameSent(frame);
  const char *from = frame.constData();
  size_t left = size_t(frame.size());
  while (left > 0) {
    if (!waitAtMostTheRest(sendWait_)) return;
    const ssize_t n = ::send(fd_, from, left, MSG_NOSIGNAL);
    if (n > 0) {
      from += n;
      left -= size_t(n);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      sendWait_.ranOut = true;
    } else if (errno != EINTR) {
      return fail(errno);
    }
  }
}

// One read takes what is waiting. An answer is 4 bytes, so a read that fills the chunk is a flood
// and no answer; the rest of it is drained without waiting, at most kDrainPerStep bytes before the
// time-out is looked at again, and what arrives until a read finds nothing more is flood too.
void BlockingUpgradeClient::receive() {
  if (!waitAtMostTheRest(receiveWait_)) return;  // run() sees the time is up
  char chunk[kChunk];
  const ssize_t got = ::recv(fd_, chunk, kChunk, 0);
  if (got < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) receiveWait_.ranOut = true;
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return;
    return fail(errno);
  }
  if (got == 0) {
    closeSocket();
    return carryOut(session_.disconnected());
  }
  const bool continued = flooding_;
  int ended = 0;  // after the batch: -1 the device closed, or the error that ended the read
  if (continued || got == kChunk) {
    char sink[kChunk];
    ssize_t drained = got, n = 0;
    while (drained < kDrainPerStep && (n = ::recv(fd_, sink, kChunk, MSG_DONTWAIT)) > 0)
      drained += n;
    flooding_ = n > 0;
    if (n == 0) ended = -1;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) ended = errno;
  }
  const QByteArray batch(chunk, got);
  if (observer_.answerReceived) observer_.answerReceived(batch);
  if (!continued) carryOut(session_.bytesArrived(batch));
  if (ended == 0 || fd_ < 0) return;
  if (ended > 0) return fail(ended);
  closeSocket();
  carryOut(session_.disconnected());
}

void BlockingUpgradeClient::fail(int error) {
  failWith(error == ECONNREFUSED ? QAbstractSocket::ConnectionRefusedError
                                 : QAbstractSocket::NetworkError,
           reasonFor(error));
}

void BlockingUpgradeClient::failWith(QAbstractSocket::SocketError error, const QString &reason) {
  closeSocket();  // a failed connection is gone already: nothing more to report of its close
  if (observer_.socketFailed) observer_.socketFailed(error, reason);
  carryOut(session_.socketError());
}

void BlockingUpgradeClient::closeSocket() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  flooding_ = false;
  receiveWait_ = {SO_RCVTIMEO};
  sendWait_ = {SO_SNDTIMEO};
}

// A blocking call waits at most what is left of the answer time. Setting the system's wait costs
// a call of its own, so it is set only when it would wait noticeably too long, or when the last
// call came back because its wait ran out while time was left (it was set for an earlier block).
bool BlockingUpgradeClient::waitAtMostTheRest(Wait &wait) {
  using namespace std::chrono;
  if (!timing_) return true;
  const auto rest = duration_cast<microseconds>(deadline_ - Clock::now());
  if (rest.count() <= 0) return false;
  if (wait.set.count() == 0 || wait.ranOut || wait.set > rest + milliseconds(1)) {
    const timeval at = toTimeval(rest);
    ::setsockopt(fd_, SOL_SOCKET, wait.option, &at, sizeof at);
    wait.set = rest;
    wait.ranOut = false;
  }
  return true;
}
