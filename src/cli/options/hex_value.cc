#include "cli/options/hex_value.h"

#include "core/hex.h"

HexValue readHexValue(const QString &text) {
  QStringView digits(text);
  if (digits.startsWith('$'))
    digits = digits.mid(1);
  else if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
    digits = digits.mid(2);
  HexValue read;
  if (digits.isEmpty()) return read;
  quint64 value = 0;
  for (const QChar c : digits) {
    const int digit = hexDigit(c.unicode());
    if (digit < 0) return read;
    // Keep reading past 32 bits only to tell "too large" from "not a number".
    if (!read.tooLarge) value = value * 16 + digit;
    if (value > 0xFFFFFFFFu) read.tooLarge = true;
  }
  if (!read.tooLarge) read.value = quint32(value);
  return read;
}

QString hexValueProblem(const QString &option, const QString &text, const HexValue &read) {
  if (read.tooLarge)
    return option + ": '" + text + "' is too large: the largest is FFFFFFFF (32 bits)";
  return option + ": '" + text + "' is not a hexadecimal number";
}
