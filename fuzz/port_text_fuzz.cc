// Any text in the port box: the integer it spells by an independent reading, or the exact refusal.
#include <QRegularExpression>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "core/port_text.h"

namespace {
// Blanks, a sign, then decimal digits, or hexadecimal digits after $, x or 0x; nothing after.
std::optional<int> expectedPort(const QString &text) {
  static const QRegularExpression form(QRegularExpression::anchoredPattern(
      QStringLiteral(" *([+-]?)(?:(?:\\$|[xX]|0[xX])([0-9A-Fa-f]+)|([0-9]+))")));
  const QRegularExpressionMatch m = form.match(text);
  if (!m.hasMatch()) return std::nullopt;
  const bool negative = m.captured(1) == QLatin1String("-");
  const bool hex = m.hasCaptured(2) && !m.captured(2).isEmpty();
  const QString digits = hex ? m.captured(2) : m.captured(3);
  // Decimal fits a signed 32-bit integer; hexadecimal any 32-bit pattern, read as signed.
  const unsigned __int128 limit = hex ? 0xFFFFFFFFu : negative ? 0x80000000u : 0x7FFFFFFFu;
  unsigned __int128 value = 0;
  for (const QChar c : digits) {
    value = value * (hex ? 16 : 10) +
            unsigned(c.isDigit() ? c.unicode() - '0' : c.toLower().unicode() - 'a' + 10);
    if (value > limit) return std::nullopt;
  }
  const quint32 bits = negative ? 0u - quint32(value) : quint32(value);
  return qint32(bits);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Half the inputs as UTF-8, half as raw UTF-16, so that lone surrogates and other odd
  // characters reach the reader too.
  const bool utf16 = size > 0 && (data[0] & 1);
  QString text;
  if (utf16) {
    text.resize(qsizetype((size - 1) / 2));
    std::memcpy(text.data(), data + 1, size_t(text.size()) * 2);  // data + 1 is not aligned
  } else {
    text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
  }
  const std::optional<int> expected = expectedPort(text);
  const Parsed<int> port = readPortText(text);
  if (port.value() != expected) std::abort();
  if (!port && port.reason() != QStringLiteral("'%1' is not a valid integer value").arg(text))
    std::abort();
  return 0;
}
