#pragma once

#include <QHostAddress>

#include "core/errors.h"

// A socket that could not be bound or listened on: the system's words, and its errno for those
// who tell one reason from another.
class ListenError : public WebupError {
 public:
  explicit ListenError(int error);
  int error() const { return error_; }

 private:
  int error_;
};

// A listening TCP socket on address and port (0 picks one), non-blocking, as the HTTP face hands
// it to libmicrohttpd; opened here so that a failure can say why. QHostAddress::Any takes IPv6
// and IPv4 together, as Qt's own servers do. Throws ListenError.
int openListenSocket(const QHostAddress &address, quint16 port);

// The port a listening socket is bound to.
quint16 boundPort(int fd);
