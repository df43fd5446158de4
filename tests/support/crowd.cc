/*
 * Opens raw TCP connections to a device and drives all of them from a single poll loop on the
 * Crowd's own thread. The constructor connects each member and greets it. run() then reads
 * replies, handles members the device has closed (reopening them for Reconnects), and every 10 ms
 * drips one byte of a data frame. members_ never grows after the constructor, and the destructor
 * joins the thread before it closes any descriptor.
 */
#include "support/crowd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTest>
#include <cerrno>
#include <chrono>

#include "core/protocol.h"

namespace {
// Returns -1 when host is not a dotted IPv4 address or when the connect fails. The 5 s send
// timeout bounds any blocking send.
int connectTo(const QString &host, quint16 port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (::inet_pton(AF_INET, host.toLatin1().constData(), &address.sin_addr) != 1) return -1;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  const int on = 1;  // each dripped byte leaves at once, not held for the last one's ack
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
    return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}
}  // namespace

// Adds four rows. Each has `many` members, except the reconnecting row, which has `reconnecting`.
void crowdRows(int many, int reconnecting) {
  QTest::addColumn<int>("kind");
  QTest::addColumn<int>("count");
  QTest::newRow("silent") << int(Crowd::Silent) << many;
  QTest::newRow("greet, then silence") << int(Crowd::Greets) << many;
  QTest::newRow("greet, then silence, and again when closed")
      << int(Crowd::Reconnects) << reconnecting;
  QTest::newRow("greet, then a byte every 10 ms") << int(Crowd::Drips) << many;
}

Crowd::Crowd(const QString &host, quint16 port, int count, Kind kind)
    : host_(host),
      port_(port),
      kind_(kind),
      frame_(protocol::DataFrame(0, QByteArray(protocol::kBlockSize, 'c'))) {
  const QByteArray hello = protocol::HelloFrame();
  for (int i = 0; i < count; ++i) {
    Member member;
    member.fd = connectTo(host, port);
    // Failed connects are skipped, so joined() can end up below count.
    if (member.fd < 0) continue;
    if (kind != Silent) ::send(member.fd, hello.constData(), size_t(hello.size()), MSG_NOSIGNAL);
    members_.push_back(member);
    ++connected_;
  }
  // Started only after members_ is complete, so the loop never sees the vector change.
  thread_ = std::thread([this] { run(); });
}

Crowd::~Crowd() {
  stop_ = true;
  thread_.join();
  for (const Member &member : members_)
    if (member.fd >= 0) ::close(member.fd);
}

void Crowd::run() {
  using namespace std::chrono;
  constexpr auto kDrip = milliseconds(10);
  auto next = steady_clock::now() + kDrip;
  while (!stop_) {
    std::vector<pollfd> ready;
    for (const Member &member : members_) ready.push_back({member.fd, POLLIN, 0});
    // Once the drip deadline has passed, the wait is clamped to 0 and poll returns at once.
    const auto wait = duration_cast<milliseconds>(next - steady_clock::now()).count();
    ::poll(ready.data(), ready.size(), int(std::max<decltype(wait)>(wait, 0)));
    for (size_t i = 0; i < members_.size(); ++i) {
      Member &member = members_[i];
      if (member.fd < 0 || !ready[i].revents) continue;
      char bytes[64];
      const ssize_t got = ::recv(member.fd, bytes, sizeof bytes, MSG_DONTWAIT);
      // Any reply counts as an answer, and Drips members only start dripping after one.
      if (got > 0) member.answered = true;
      // A read of 0 or a real error means the device has closed the connection.
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
        ::close(std::exchange(member.fd, -1));
        --connected_;
        // Only the Reconnects kind comes back. If the reconnect fails, fd stays -1 and the member
        // is never polled again.
        if (kind_ == Reconnects && (member.fd = connectTo(host_, port_)) >= 0) {
          const QByteArray hello = protocol::HelloFrame();
          ::send(member.fd, hello.constData(), size_t(hello.size()), MSG_NOSIGNAL);
          member.answered = false;
          ++connected_;
        }
      }
    }
    // next advances by exactly 10 ms each time, so a late turn does not shift later drips.
    if (steady_clock::now() < next) continue;
    next += kDrip;
    if (kind_ != Drips) continue;
    // For example, with a 100-byte frame, bytes 0 to 98 go out one per tick and byte 99 never
    // does.
    for (Member &member : members_)
      // Never the last byte: a whole frame would be taken and answered.
      if (member.fd >= 0 && member.answered && member.sent + 1 < frame_.size())
        ::send(member.fd, frame_.constData() + member.sent++, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  }
}
