/*
 * Implements the surrogate-escape round trip. argumentText keeps each valid UTF-8 sequence as its
 * character and turns each other byte b into U+DC00 + b. pathBytes encodes runs of ordinary text
 * as UTF-8 and turns each escape back into its byte. openPath and statPath hand those bytes
 * straight to open(2) and stat(2).
 */
#include "core/path_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>

namespace {
constexpr char16_t kEscapeBase = 0xDC00;  // U+DC80..U+DCFF stand for the bytes 0x80..0xFF

bool continuation(uchar byte) { return (byte & 0xC0) == 0x80; }

// The length of the valid UTF-8 sequence at bytes[at] and its code point, or 0 when there is
// none: overlong forms, encoded surrogates and code points past U+10FFFF are not valid.
int utf8Sequence(QByteArrayView bytes, qsizetype at, char32_t &point) {
  const uchar lead = uchar(bytes[at]);
  int length;
  char32_t lowest;
  if (lead < 0x80) {
    point = lead;
    return 1;
  }
  if ((lead & 0xE0) == 0xC0) {
    length = 2, lowest = 0x80, point = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, lowest = 0x800, point = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, lowest = 0x10000, point = lead & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end is no sequence, so each of its bytes is escaped alone.
  if (at + length > bytes.size()) return 0;
  for (int i = 1; i < length; ++i) {
    const uchar next = uchar(bytes[at + i]);
    if (!continuation(next)) return 0;
    point = (point << 6) | (next & 0x3F);
  }
  // For example C0 80 decodes to 0, below the 0x80 a two-byte form needs, and ED A0 80 decodes to
  // U+D800: both are refused.
  if (point < lowest || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
  return length;
}

bool escapedByte(char16_t unit) { return unit >= kEscapeBase + 0x80 && unit <= kEscapeBase + 0xFF; }
}  // namespace

QString argumentText(QByteArrayView bytes) {
  QString text;
  text.reserve(bytes.size());
  for (qsizetype at = 0; at < bytes.size();) {
    char32_t point = 0;
    if (const int length = utf8Sequence(bytes, at, point)) {
      text.append(QString::fromUcs4(&point, 1));
      at += length;
    } else {
      text.append(QChar(char16_t(kEscapeBase + uchar(bytes[at]))));
      ++at;
    }
  }
  return text;
}

QByteArray pathBytes(const QString &text) {
  QByteArray bytes;
  bytes.reserve(text.size());
  qsizetype from = 0;  // the start of a run of plain text, encoded as one piece
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i].unicode();
    // A unit in U+DC80..U+DCFF after a high surrogate is the low half of a real pair, kept as
    // text.
    const bool pairedLow = i > 0 && QChar::isHighSurrogate(text[i - 1].unicode());
    if (!escapedByte(unit) || pairedLow) continue;
    bytes += QStringView(text).mid(from, i - from).toUtf8();
    bytes += char(unit - kEscapeBase);
    from = i + 1;
  }
  bytes += QStringView(text).mid(from).toUtf8();
  return bytes;
}

QString shownPath(const QString &text) { return shownPath(pathBytes(text)); }
QString shownPath(const QByteArray &bytes) { return QFile::decodeName(bytes); }

bool openPath(QFile &file, const QString &path, QIODevice::OpenMode mode) {
  const bool writing = mode & QIODevice::WriteOnly;
  const int flags = O_CLOEXEC | (writing ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY);
  const int fd = ::open(pathBytes(path).constData(), flags, 0666);
  if (fd < 0) return false;
  // When QFile cannot take the descriptor it is closed here, and errno is set so the caller still
  // finds it set.
  if (file.open(fd, mode, QFileDevice::AutoCloseHandle)) return true;
  ::close(fd);
  errno = EIO;
  return false;
}

bool statPath(const QString &path, struct stat &st) {
  return ::stat(pathBytes(path).constData(), &st) == 0;
}
