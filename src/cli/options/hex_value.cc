/*
 * Drops one "$" or case-insensitive "0x" prefix and reads the rest as base-16 digits capped at
 * FFFFFFFF through readDigits, turning its tooLarge and notDigits flags into the refusals the
 * command line shows.
 */
#include "cli/options/hex_value.h"

#include "core/hex.h"

Parsed<quint32> readHexValue(const QString &text) {
  QStringView digits(text);
  if (digits.startsWith('$'))
    digits = digits.mid(1);
  else if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
    digits = digits.mid(2);
  const DigitsRead read = readDigits(digits, 16, 0xFFFFFFFFu);
  if (read.tooLarge)
    return Refusal{"'" + text + "' is too large: the largest is FFFFFFFF (32 bits)"};
  if (read.notDigits) return Refusal{"'" + text + "' is not a hexadecimal number"};
  return quint32(read.value);
}
