#pragma once

#include <QString>
#include <QStringView>

#include "core/parsed.h"

// The value of one hexadecimal digit, either case; -1 for any other character.
constexpr int hexDigit(char16_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// What a run of digits of `base` (10 or 16, either case for 16) is worth, up to `limit`. Reading
// stops at the first character that is no such digit; the digits before it tell "too large"
// from "not a number", for the messages that say which.
struct DigitsRead {
  quint64 value = 0;       // when neither flag is set
  bool notDigits = false;  // empty, or a character that is no digit of the base
  bool tooLarge = false;   // the digits before any such character are worth more than `limit`
  bool ok() const { return !notDigits && !tooLarge; }
};
DigitsRead readDigits(QStringView digits, int base, quint64 limit);

// An address or a size as the tables and messages show it: 8 upper-case digits, "0001A000".
QString hexAddress(quint32 value);

// Reads a number typed in hexadecimal, with or without a leading "$". An empty text gives 0.
// Returns the value's 32-bit pattern; refuses with "'$text' is not a valid integer value"
// anything else than one or more hex digits worth at most FFFFFFFF.
Parsed<quint32> readHexText(const QString &text);
// The window's reading: readHexText, its refusal thrown as WebupError.
quint32 HexStrToInt(const QString &text);
