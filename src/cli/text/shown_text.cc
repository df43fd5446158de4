#include "cli/text/shown_text.h"

#include <QStringDecoder>

namespace {
QString hexEscape(const char *prefix, uint value, int digits) {
  return prefix + QStringLiteral("%1").arg(value, digits, 16, QChar('0')).toUpper();
}

bool obeyedByTerminals(char16_t c) {
  return (c >= 0x80 && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The shortest run of bytes from `at` (one to four, the longest a GBK or UTF-8 character
// takes) that decodes alone, as text; nothing when none does.
qsizetype decodable(const QByteArray &bytes, qsizetype at, NameEncoding names, QString &text) {
  for (qsizetype length = 1; length <= 4 && at + length <= bytes.size(); ++length) {
    const std::optional<QString> decoded = decodedName(bytes.mid(at, length), names);
    if (decoded && !decoded->isEmpty()) {
      text = *decoded;
      return length;
    }
  }
  return 0;
}
}  // namespace

QString escapedText(const QString &text) {
  QString out;
  out.reserve(text.size());
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if (u == '\t')
      out += QLatin1String("\\t");
    else if (u == '\n')
      out += QLatin1String("\\n");
    else if (u == '\r')
      out += QLatin1String("\\r");
    else if (u < 0x20 || u == 0x7F)
      out += hexEscape("\\x", u, 2);
    else if (u >= 0xDC80 && u <= 0xDCFF)  // a byte an argument held undecoded
      out += hexEscape("\\x", u - 0xDC00, 2);
    else if (obeyedByTerminals(u))
      out += hexEscape("\\u", u, 4);
    else
      out += c;
  }
  return out;
}

QString shownName(const QByteArray &stored, NameEncoding names) {
  if (const std::optional<QString> text = decodedName(stored, names)) return escapedText(*text);
  // Character by character, so that one bad byte shows where it is and no other is lost.
  QString out;
  for (qsizetype at = 0; at < stored.size();) {
    QString text;
    if (const qsizetype length = decodable(stored, at, names, text)) {
      out += escapedText(text);
      at += length;
    } else {
      out += hexEscape("\\x", quint8(stored[at]), 2);
      ++at;
    }
  }
  return out;
}
