#pragma once

#include <QString>

#include "core/parsed.h"

// Reads a port typed by the user as an integer: optional leading blanks, an optional sign, then
// decimal digits, or hexadecimal digits after "$", "x" or "0x"; nothing may follow. Refused as
// "'TEXT' is not a valid integer value" otherwise. The range is not checked here.
Parsed<int> readPortText(const QString &text);

// Ports a connection can be made to; anything else would be wrapped silently by a 16-bit port.
constexpr bool isValidPort(qint64 port) { return port >= 1 && port <= 65535; }

// A port as the command line and the window's options take it, in --port, --host HOST:PORT and
// --hosts files alike: the port box's reading (readPortText), so that a port means the same
// everywhere, and in range. Refused as "'70000' is not a number from 1 to 65535".
Parsed<int> readPortValue(const QString &text);
