#include "net/http_acceptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {
bool outOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

// Errors of the one client taken, or of none: the next may be taken at once.
bool ofOneClient(int error) {
  for (const int passing : {EINTR, ECONNABORTED, EPROTO, EPERM, ENETDOWN, ENETUNREACH, ENONET,
                            EHOSTDOWN, EHOSTUNREACH, ENOPROTOOPT, EOPNOTSUPP})
    if (error == passing) return true;
  return false;
}
}  // namespace

HttpAcceptor::HttpAcceptor(int listenFd) : listenFd_(listenFd) { refill(); }

HttpAcceptor::~HttpAcceptor() {
  for (const int fd : {listenFd_, reserve_})
    if (fd >= 0) ::close(fd);
}

void HttpAcceptor::refill() {
  if (reserve_ < 0) reserve_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (reserve_ >= 0) stalled_ = false;
}

std::optional<HttpAcceptor::Client> HttpAcceptor::next() {
  refill();
  Client client;
  for (bool withReserve = false;;) {
    client.length = sizeof client.address;
    client.fd = ::accept4(listenFd_, reinterpret_cast<sockaddr *>(&client.address), &client.length,
                          SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (client.fd >= 0) {
      client.outOfDescriptors = withReserve;
      return client;
    }
    if (ofOneClient(errno)) continue;
    if (!outOfDescriptors(errno) || withReserve || reserve_ < 0) break;
    ::close(reserve_);
    reserve_ = -1;
    withReserve = true;
  }
  const int error = errno;
  refill();  // Linux says EMFILE before it looks for a client: the reserve's place may be free
  // Anything else (out of memory for a socket, say) passes once some connection has closed.
  stalled_ = error != EAGAIN && error != EWOULDBLOCK;
  return std::nullopt;
}
