#pragma once

#include <QString>
#include <optional>

// A device address as a user types it: HOST, HOST:PORT, [IPv6]:PORT, [IPv6], or a bare IPv6
// address (which holds colons of its own, so it can carry no port).
struct HostPort {
  QString host;
  std::optional<QString> port;  // the text after the colon, read later as the port is
};

// Nothing, with the reason in `why`, when the text is no address.
std::optional<HostPort> splitHostPort(const QString &text, QString &why);
