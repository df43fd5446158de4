#include "core/hex.h"

#include "core/errors.h"

quint32 HexStrToInt(const QString &text) {
  if (text.isEmpty()) return 0;
  const QString converted = text.startsWith('$') ? text : '$' + text;
  const auto fail = [&] {
    return WebupError(QStringLiteral("'%1' is not a valid integer value").arg(converted));
  };
  if (converted.size() < 2) throw fail();
  quint64 value = 0;
  for (qsizetype i = 1; i < converted.size(); ++i) {
    const int digit = hexDigit(converted[i].unicode());
    if (digit < 0) throw fail();
    value = value * 16 + digit;
    if (value > 0xFFFFFFFFu) throw fail();  // leading zeros never get here
  }
  return quint32(value);
}
