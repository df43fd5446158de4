#include "core/stored_name.h"

#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>

namespace {
std::optional<QString> decodeStrictly(const QByteArray &bytes, QStringDecoder decoder) {
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) return std::nullopt;
  return text;
}

QStringDecoder decoderFor(NameEncoding names) {
  return names == NameEncoding::Gbk
             ? QStringDecoder("GBK", QStringConverter::Flag::Stateless)
             : QStringDecoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
}
}  // namespace

std::optional<QByteArray> storedName(const QByteArray &pickedFolder, const QByteArray &path,
                                     NameEncoding names) {
  const QByteArray relative = path.startsWith(pickedFolder) ? path.mid(pickedFolder.size()) : path;
  if (names == NameEncoding::Utf8) return relative;
  const std::optional<QString> text = decodeStrictly(
      relative, QStringDecoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless));
  if (!text) return std::nullopt;
  QStringEncoder gbk("GBK", QStringConverter::Flag::Stateless);
  QByteArray stored = gbk.encode(*text);
  if (gbk.hasError()) return std::nullopt;
  return stored;
}

QString displayName(const QByteArray &stored, NameEncoding names) {
  return decoderFor(names).decode(stored);
}

std::optional<QString> decodedName(const QByteArray &stored, NameEncoding names) {
  return decodeStrictly(stored, decoderFor(names));
}

namespace {
QByteArray rooted(const QByteArray &name) { return name.startsWith('/') ? name : '/' + name; }
}  // namespace

std::optional<QByteArray> linkPath(const QByteArray &stored, NameEncoding names) {
  // Decoded with its "/" in front, so that a U+FEFF that begins a name stays part of it: a
  // decoder drops one at the start as a byte order mark.
  const std::optional<QString> text = decodedName(rooted(stored), names);
  if (!text) return std::nullopt;
  return text->toUtf8();
}

bool reachableByLink(const QByteArray &stored, NameEncoding names) {
  return linkPath(stored, names) == rooted(stored);
}

std::optional<QByteArray> localName(const QByteArray &stored, NameEncoding names) {
  if (names == NameEncoding::Utf8) return stored;
  const std::optional<QString> text = decodedName(stored, names);
  if (!text) return std::nullopt;
  return QFile::encodeName(*text);
}
