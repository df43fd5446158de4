#pragma once

#include <QString>

#include "core/parsed.h"

// How the command line reads an address or a size: hexadecimal, written bare ("10000"), after
// "$" ("$10000") or after "0x" ("0x10000"), up to FFFFFFFF. The window keeps its own reading.
// Refused as "'0x1g' is not a hexadecimal number", or "'1FFFFFFFF' is too large: the largest is
// FFFFFFFF (32 bits)"; the caller names the option before it.
Parsed<quint32> readHexValue(const QString &text);
