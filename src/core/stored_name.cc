#include "core/stored_name.h"

#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>

#include "webimg/webimg_find.h"

namespace {
// A U+FEFF that begins a name is part of it, not a byte order mark to drop.
constexpr auto kFlags =
    QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom;

// Decoded, and only when the text gives back the very bytes: GBK's decoder drops a lead byte at
// the end without an error, and a name that lost a byte would name another file.
std::optional<QString> decodeStrictly(const QByteArray &bytes, QStringDecoder decoder,
                                      QStringEncoder encoder) {
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) return std::nullopt;
  const QByteArray back = encoder.encode(text);
  if (encoder.hasError() || back != bytes) return std::nullopt;
  return text;
}

QStringDecoder decoderFor(NameEncoding names) {
  return names == NameEncoding::Gbk ? QStringDecoder("GBK", kFlags)
                                    : QStringDecoder(QStringConverter::Utf8, kFlags);
}
QStringEncoder encoderFor(NameEncoding names) {
  return names == NameEncoding::Gbk
             ? QStringEncoder("GBK", QStringConverter::Flag::Stateless)
             : QStringEncoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
}
}  // namespace

std::optional<QByteArray> storedName(const QByteArray &pickedFolder, const QByteArray &path,
                                     NameEncoding names) {
  const QByteArray relative = path.startsWith(pickedFolder) ? path.mid(pickedFolder.size()) : path;
  if (names == NameEncoding::Utf8) return relative;
  const std::optional<QString> text =
      decodeStrictly(relative, decoderFor(NameEncoding::Utf8), encoderFor(NameEncoding::Utf8));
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
  return decodeStrictly(stored, decoderFor(names), encoderFor(names));
}

QByteArray rootedName(const QByteArray &stored) {
  const bool unrooted =
      webimg_unrooted(reinterpret_cast<const uint8_t *>(stored.constData()), size_t(stored.size()));
  return unrooted ? '/' + stored : stored;
}

std::optional<QByteArray> linkPath(const QByteArray &stored, NameEncoding names) {
  // Decoded with its "/" in front, so that a U+FEFF that begins a name stays part of it: a
  // decoder drops one at the start as a byte order mark.
  const std::optional<QString> text = decodedName(rootedName(stored), names);
  if (!text) return std::nullopt;
  return text->toUtf8();
}

bool reachableByLink(const QByteArray &stored, NameEncoding names) {
  return linkPath(stored, names) == rootedName(stored);
}

std::optional<QByteArray> localName(const QByteArray &stored, NameEncoding names) {
  if (names == NameEncoding::Utf8) return stored;
  const std::optional<QString> text = decodedName(stored, names);
  if (!text) return std::nullopt;
  return QFile::encodeName(*text);
}
