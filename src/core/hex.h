#pragma once

#include <QString>

// Reads a number typed in hexadecimal, with or without a leading "$". An empty text gives 0.
// Returns the value's 32-bit pattern; throws WebupError "'$text' is not a valid integer value"
// for anything else than one or more hex digits worth at most FFFFFFFF.
quint32 HexStrToInt(const QString &text);
