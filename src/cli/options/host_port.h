#pragma once

#include <QString>
#include <optional>

#include "core/parsed.h"

// A device address as a user types it: HOST, HOST:PORT, [IPv6]:PORT, [IPv6], or a bare IPv6
// address (which holds colons of its own, so it can carry no port).
struct HostPort {
  QString host;
  std::optional<QString> port;  // the text after the colon, read later as the port is
};

// Refused when the text is no address: "'[::1' opens a '[' that no ']' closes".
Parsed<HostPort> splitHostPort(const QString &text);
