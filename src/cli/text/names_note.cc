#include "cli/text/names_note.h"

#include "cli/text/shown_text.h"

namespace {
bool ascii(const QByteArray &name) {
  for (const char c : name)
    if (quint8(c) >= 0x80) return false;
  return true;
}

// GB2312's rows: symbols (lead A1-A9) and hanzi (lead B0-F7), each with a trail of A1-FE. GBK's
// extensions around them hold the rare characters that UTF-8's bytes fall on.
bool likelyGbk(const QByteArray &name) {
  for (qsizetype i = 0; i < name.size(); ++i) {
    const quint8 lead = quint8(name[i]);
    if (lead < 0x80) continue;
    if (i + 1 >= name.size()) return false;
    const quint8 trail = quint8(name[++i]);
    const bool row = (lead >= 0xA1 && lead <= 0xA9) || (lead >= 0xB0 && lead <= 0xF7);
    if (!row || trail < 0xA1 || trail > 0xFE) return false;
  }
  return true;
}
}  // namespace

std::optional<QString> utf8NamesNote(const QList<QByteArray> &storedNames, NameEncoding names) {
  if (names != NameEncoding::Gbk) return std::nullopt;
  std::optional<QByteArray> telling;
  for (const QByteArray &name : storedNames) {
    if (ascii(name)) continue;
    if (!decodedName(name, NameEncoding::Utf8)) return std::nullopt;
    if (!telling && (!decodedName(name, NameEncoding::Gbk) || !likelyGbk(name))) telling = name;
  }
  if (!telling) return std::nullopt;
  return QStringLiteral(
             "the names look like UTF-8, not GBK (%1 reads as %2 in UTF-8): give "
             "--names utf-8 to read them so")
      .arg(shownName(*telling, NameEncoding::Gbk), shownName(*telling, NameEncoding::Utf8));
}
