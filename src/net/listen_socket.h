#pragma once

#include <QHostAddress>
#include <QString>
#include <variant>

// A listening TCP socket on address and port (0 picks one), non-blocking, as the HTTP face hands
// it to libmicrohttpd; opened here so that a failure can say why. QHostAddress::Any takes IPv6
// and IPv4 together, as Qt's own servers do. The descriptor, or the reason it could not be had.
std::variant<int, QString> openListenSocket(const QHostAddress &address, quint16 port);

// The port a listening socket is bound to.
quint16 boundPort(int fd);
