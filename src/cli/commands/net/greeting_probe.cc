/*
 * Sends each peer the greeting dressed as an HTTP request line and collects the start of its
 * answer. All peers are probed at once over non-blocking sockets in one poll loop, bounded by a
 * single deadline. greetingAnswers connects every peer, writes the request once its socket is
 * writable, then reads until a newline, kKept bytes, a close or the deadline. webAnswerLine turns
 * one answer into a printable first line, or nothing.
 */
#include "cli/commands/net/greeting_probe.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <cerrno>
#include <vector>

#include "core/protocol.h"
#include "link/host_lookup.h"

namespace {
// Reading stops once an answer holds this many bytes, even without a newline.
constexpr qsizetype kKept = 64;

struct Probe {
  int fd = -1;
  bool sent = false, done = false;
  QByteArray answer;
};

// Tries the host as a numeric address first and falls back to name lookup, using the first address
// found; returns -1 when none is found or no socket can be made. The connect is left in progress:
// poll later reports the socket writable, or reports an error that makes the send fail.
int connectTo(const ProbedPeer &peer) {
  const QByteArray host = peer.host.toUtf8();
  std::optional<LinkAddress> address = HostLookup::numeric(host, peer.port);
  if (!address) {
    const LookupResult found = HostLookup::systemResolve(host, peer.port);
    if (found.addresses.empty()) return -1;
    address = found.addresses.front();
  }
  const int fd =
      ::socket(address->address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr *>(&address->address), address->length) != 0 &&
      errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}
}  // namespace

QList<QByteArray> greetingAnswers(const QList<ProbedPeer> &peers, int waitMs) {
  std::vector<Probe> probes(size_t(peers.size()));
  for (qsizetype i = 0; i < peers.size(); ++i) {
    probes[size_t(i)].fd = connectTo(peers[i]);
    // A peer that cannot be reached is done from the start and keeps an empty answer.
    probes[size_t(i)].done = probes[size_t(i)].fd < 0;
  }
  // The greeting as the method of a request: every web server answers that with a status line.
  const QByteArray ask = protocol::HelloFrame() + " / HTTP/1.0\r\n\r\n";
  QElapsedTimer clock;
  clock.start();
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<size_t> of;
    for (size_t i = 0; i < probes.size(); ++i) {
      if (probes[i].done) continue;
      fds.push_back({probes[i].fd, short(probes[i].sent ? POLLIN : POLLOUT), 0});
      of.push_back(i);
    }
    // One deadline covers all peers: each poll waits only for what is left of waitMs, so an
    // interrupted poll starts again with less time.
    const qint64 left = waitMs - clock.elapsed();
    if (fds.empty() || left <= 0) break;
    if (::poll(fds.data(), fds.size(), int(left)) < 0 && errno != EINTR) break;
    for (size_t k = 0; k < fds.size(); ++k) {
      Probe &p = probes[of[k]];
      if (!fds[k].revents) continue;
      if (!p.sent) {
        // The whole request must go in one send; a short or failed send ends this peer with no
        // answer.
        p.sent = ::send(p.fd, ask.constData(), size_t(ask.size()), MSG_NOSIGNAL) == ask.size();
        p.done = !p.sent;
        continue;
      }
      char bytes[kKept];
      // Reads no more than the room left under kKept, so an answer never grows past it: with 50
      // bytes held, at most 14 more are read.
      const ssize_t got = ::recv(p.fd, bytes, size_t(kKept - p.answer.size()), 0);
      if (got > 0) p.answer.append(bytes, got);
      p.done = got <= 0 || p.answer.size() >= kKept || p.answer.contains('\n');
    }
  }
  // One answer per peer, in the peers' order, empty where nothing came.
  QList<QByteArray> answers;
  for (Probe &p : probes) {
    if (p.fd >= 0) ::close(p.fd);
    answers << p.answer;
  }
  return answers;
}

QString webAnswerLine(const QByteArray &answer) {
  qsizetype end = answer.indexOf('\n');
  QByteArray line = end >= 0 ? answer.left(end) : answer;
  if (line.endsWith('\r')) line.chop(1);
  // Fewer than four characters, or any control or non-ASCII byte, and the line counts as no
  // answer.
  if (line.size() < 4) return {};
  for (const char c : line)
    if (c < 0x20 || c >= 0x7f) return {};
  return QString::fromLatin1(line);
}
