#include "core/port_text.h"

#include "core/hex.h"

Parsed<int> readPortText(const QString &text) {
  const Refusal refusal{"'" + text + "' is not a valid integer value"};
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
  // Decimal must fit a signed 32-bit integer; hexadecimal may use all 32 bits and then reads
  // as the signed number with those bits, as the port box always did.
  const quint64 limit = base == 16 ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
  const DigitsRead read = readDigits(QStringView(text).mid(i), base, limit);
  if (!read.ok()) return refusal;
  const quint32 bits = negative ? 0u - quint32(read.value) : quint32(read.value);
  return int(qint32(bits));
}

Parsed<int> readPortValue(const QString &text) {
  if (const Parsed<int> port = readPortText(text); port && isValidPort(*port)) return *port;
  return Refusal{"'" + text + "' is not a number from 1 to 65535"};
}
