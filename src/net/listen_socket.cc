/*
 * Opens a listening TCP socket with plain POSIX calls, so that a failure keeps its errno, and
 * reads back the port it was given. openListenSocket chooses the family from the QHostAddress, the
 * helpers fill a sockaddr, and openOn creates, binds and listens, returning the descriptor or a
 * negated errno that becomes a ListenError.
 */
#include "net/listen_socket.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/errno_text.h"

namespace {
// The descriptor, or -errno.
int openOn(const sockaddr *address, socklen_t length, bool bothFamilies) {
  const int fd = ::socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -errno;
  const int on = 1, off = 0;
  // A server started again at once finds its port free, though old connections linger.
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // With IPV6_V6ONLY off, the IPv6 socket also accepts IPv4 clients as mapped addresses; this is
  // done only for Any.
  if (bothFamilies) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  if (::bind(fd, address, length) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    // errno is saved before close(), which may overwrite it.
    const int error = errno;
    ::close(fd);
    return -error;
  }
  return fd;
}

int openIPv4(quint32 host, quint16 port) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(port);
  in.sin_addr.s_addr = htonl(host);
  return openOn(reinterpret_cast<const sockaddr *>(&in), sizeof in, false);
}

int openIPv6(const QHostAddress &host, quint16 port, bool bothFamilies) {
  sockaddr_in6 in6{};
  in6.sin6_family = AF_INET6;
  in6.sin6_port = htons(port);
  // For Any the zero-filled address is the IPv6 wildcard; a given address keeps its scope id, so a
  // link-local one binds on its interface.
  if (!bothFamilies) {
    const Q_IPV6ADDR bytes = host.toIPv6Address();
    std::memcpy(&in6.sin6_addr, &bytes, sizeof in6.sin6_addr);
    in6.sin6_scope_id = host.scopeId().toUInt();
  }
  return openOn(reinterpret_cast<const sockaddr *>(&in6), sizeof in6, bothFamilies);
}
}  // namespace

ListenError::ListenError(int error) : WebupError(errnoText(error)), error_(error) {}

int openListenSocket(const QHostAddress &address, quint16 port) {
  // An address of neither family, such as a null QHostAddress, keeps this value and throws
  // ListenError(EAFNOSUPPORT).
  int fd = -EAFNOSUPPORT;
  if (address == QHostAddress::Any) {
    fd = openIPv6(address, port, true);
    if (fd == -EAFNOSUPPORT) fd = openIPv4(INADDR_ANY, port);  // a machine without IPv6
  } else if (address.protocol() == QAbstractSocket::IPv4Protocol) {
    fd = openIPv4(address.toIPv4Address(), port);
  } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
    fd = openIPv6(address, port, false);
  }
  // Errors travel negated, so -fd gives back the errno: -EADDRINUSE becomes EADDRINUSE.
  if (fd < 0) throw ListenError(-fd);
  return fd;
}

quint16 boundPort(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  // 0 on failure, the same value that asks for any port.
  if (::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) return 0;
  if (address.ss_family == AF_INET)
    return ntohs(reinterpret_cast<const sockaddr_in &>(address).sin_port);
  return ntohs(reinterpret_cast<const sockaddr_in6 &>(address).sin6_port);
}
