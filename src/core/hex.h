#pragma once

#include <QString>

// The value of one hexadecimal digit, either case; -1 for any other character.
constexpr int hexDigit(char16_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads a number typed in hexadecimal, with or without a leading "$". An empty text gives 0.
// Returns the value's 32-bit pattern; throws WebupError "'$text' is not a valid integer value"
// for anything else than one or more hex digits worth at most FFFFFFFF.
quint32 HexStrToInt(const QString &text);
