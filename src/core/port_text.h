#pragma once

#include <QString>

// Reads a port typed by the user as an integer: optional leading blanks, an optional sign, then
// decimal digits, or hexadecimal digits after "$", "x" or "0x"; nothing may follow. Throws
// WebupError "'TEXT' is not a valid integer value" otherwise. The range is not checked here.
int readPortText(const QString &text);

// Ports a connection can be made to; anything else would be wrapped silently by a 16-bit port.
constexpr bool isValidPort(qint64 port) { return port >= 1 && port <= 65535; }
