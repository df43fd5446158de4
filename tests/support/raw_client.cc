/*
 * Opens one TCP connection to the loopback address and drives it by hand with poll, send and recv,
 * each public call bounded by its own QDeadlineTimer. Every read goes through readSome, which
 * appends incoming bytes to pending_ and moves each complete reply that takeAnswer yields into
 * answers_. ended_ is set once the peer closes or recv fails, and it stays set, so every later
 * wait returns at once.
 */
#include "support/raw_client.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <cerrno>

RawClient::RawClient(quint16 port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed connect closes the descriptor and leaves fd_ at -1, so connected() is false and every
  // later call returns immediately.
  if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
    close();
}

RawClient::~RawClient() { close(); }

void RawClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool RawClient::readSome(int ms) {
  if (ended_ || fd_ < 0) return false;
  pollfd in{fd_, POLLIN, 0};
  // A poll timeout or poll failure still counts as open (true); only end of stream or a hard recv
  // error ends the connection.
  if (::poll(&in, 1, ms) <= 0) return true;
  char buffer[65536];
  const ssize_t got = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
  // Zero bytes means the peer closed; EAGAIN and EINTR are not treated as an end.
  if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
    ended_ = true;
    return false;
  }
  if (got > 0) pending_.append(buffer, got);
  while (const std::optional<HttpReply> answer = takeAnswer(pending_)) answers_ << *answer;
  return true;
}

// Any incoming data is read while writing, so replies are collected before the server's buffers
// fill. `at` is the offset within the current copy, and a partial send resumes there. For example,
// with 10 bytes and times 3, sends of 6 and then 4 take `at` to 6 and then to 10, which resets it
// to 0 and leaves times at 2.
bool RawClient::send(const QByteArray &bytes, qint64 times, int ms) {
  const QDeadlineTimer deadline(ms);
  qsizetype at = 0;
  // An empty payload counts as already sent, so the call returns true without touching the socket.
  if (bytes.isEmpty()) times = 0;
  while (times > 0 && fd_ >= 0 && !ended_ && !deadline.hasExpired()) {
    pollfd both{fd_, POLLIN | POLLOUT, 0};
    if (::poll(&both, 1, int(deadline.remainingTime())) <= 0) continue;
    if (both.revents & (POLLIN | POLLHUP | POLLERR)) readSome(0);
    if (!(both.revents & POLLOUT)) continue;
    const ssize_t sent =
        ::send(fd_, bytes.constData() + at, size_t(bytes.size() - at), MSG_NOSIGNAL | MSG_DONTWAIT);
    // A hard send error stops the loop with times above 0, so the result is false.
    if (sent < 0 && errno != EAGAIN && errno != EINTR) break;
    if (sent > 0 && (at += sent) == bytes.size()) {
      at = 0;
      --times;
    }
  }
  return times == 0;
}

// Returns every answer gathered so far, which may be more than count, or fewer if the deadline
// passes or the connection ends.
QList<HttpReply> RawClient::answers(int count, int ms) {
  const QDeadlineTimer deadline(ms);
  while (answers_.size() < count && !deadline.hasExpired() &&
         readSome(int(deadline.remainingTime()))) {
  }
  return answers_;
}

bool RawClient::someArrive(int ms) {
  const QDeadlineTimer deadline(ms);
  // Arrival is judged by the pending byte count and the number of parsed answers taken together.
  const qsizetype before = pending_.size() + answers_.size();
  while (pending_.size() + answers_.size() == before && !deadline.hasExpired() &&
         readSome(int(deadline.remainingTime()))) {
  }
  return pending_.size() + answers_.size() > before;
}

// This keeps reading until the deadline passes or the connection ends, and is true only if it
// ended.
bool RawClient::closedWithin(int ms) {
  const QDeadlineTimer deadline(ms);
  while (!deadline.hasExpired() && readSome(int(deadline.remainingTime()))) {
  }
  return ended_;
}

// One deadline covers both the send and the wait, so the wait gets only the time that is left. The
// connection is closed when the function returns.
std::optional<HttpReply> getWithin(quint16 port, const QByteArray &path, int ms) {
  const QDeadlineTimer deadline(ms);
  RawClient client(port);
  if (!client.send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 1, ms)) return {};
  const QList<HttpReply> answers = client.answers(1, int(deadline.remainingTime()));
  if (answers.isEmpty()) return std::nullopt;
  return answers[0];
}
