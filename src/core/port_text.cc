#include "core/port_text.h"

#include "core/errors.h"
#include "core/hex.h"

int readPortText(const QString &text) {
  const auto fail = [&]() -> int {
    throw WebupError(QStringLiteral("'%1' is not a valid integer value").arg(text));
  };
  qsizetype i = 0;
  const qsizetype n = text.size();
  while (i < n && text[i] == ' ') ++i;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  if (i < n && text[i] == '$') {
    base = 16, ++i;
  } else if (i < n && (text[i] == 'x' || text[i] == 'X')) {
    base = 16, ++i;
  } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16, i += 2;
  }
  if (i == n) return fail();
  // Decimal must fit a signed 32-bit integer; hexadecimal may use all 32 bits and then reads
  // as the signed number with those bits, as the port box always did.
  const quint64 limit = base == 16 ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
  quint64 value = 0;
  for (; i < n; ++i) {
    const int digit = hexDigit(text[i].unicode());
    if (digit < 0 || digit >= base) return fail();
    value = value * base + digit;
    if (value > limit) return fail();
  }
  const quint32 bits = negative ? 0u - quint32(value) : quint32(value);
  return qint32(bits);
}
