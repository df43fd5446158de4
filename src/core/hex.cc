/*
 * Reads and writes the hexadecimal numbers the tool shows. readDigits does the digit work for
 * readHexText, and HexStrToInt wraps that for callers that want an exception.
 */
#include "core/hex.h"

DigitsRead readDigits(QStringView digits, int base, quint64 limit) {
  DigitsRead read;
  read.notDigits = digits.isEmpty();
  for (const QChar c : digits) {
    const int digit = hexDigit(c.unicode());
    if (digit < 0 || digit >= base) {
      read.notDigits = true;
      break;
    }
    // Past the limit only the characters still count: leading zeros never get there.
    if (!read.tooLarge) read.value = read.value * quint64(base) + quint64(digit);
    // The value freezes at its first overflow: with base 16 and limit FFFFFFFF it stays within 64
    // bits.
    if (read.value > limit) read.tooLarge = true;
  }
  return read;
}

QString hexAddress(quint32 value) {
  return QStringLiteral("%1").arg(value, 8, 16, QChar('0')).toUpper();
}

Parsed<quint32> readHexText(const QString &text) {
  if (text.isEmpty()) return 0u;
  // "$" alone reads as empty and is refused. Example: "1A" gives 0x1A, and a bad text is quoted
  // with its "$".
  const QString converted = text.startsWith('$') ? text : '$' + text;
  const DigitsRead read = readDigits(QStringView(converted).mid(1), 16, 0xFFFFFFFFu);
  if (!read.ok()) return Refusal{"'" + converted + "' is not a valid integer value"};
  return quint32(read.value);
}

quint32 HexStrToInt(const QString &text) { return readHexText(text).orThrow(); }
