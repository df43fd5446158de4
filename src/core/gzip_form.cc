/*
 * Tells which entries of an image are gzip forms and inflates gzip members. All four gunzip and
 * gunzippedSize overloads go through inflateMember. They differ only in whether the output is
 * kept, and in whether a shared GunzipBudget may lower the limit. Each one turns the reason
 * inflateMember reports into a Refusal.
 */
#include "core/gzip_form.h"

#include <zlib.h>

#include <QSet>

#include "core/number_text.h"
#include "core/precompress.h"
#include "core/stored_name.h"
#include "webimg/webimg_find.h"

namespace {
constexpr int kGzipOnly = 16 + MAX_WBITS;  // a gzip header and trailer, never zlib or raw

// Inflates `member` whole, handing each piece of output to `take`; the reason when it does not
// inflate as one whole member within `bound` bytes.
template <typename Take>
std::optional<QString> inflateMember(QByteArrayView member, qint64 bound, Take take,
                                     GunzipBudget *budget = nullptr) {
  // When the budget has less left than `bound`, the budget is the limit, and the refusal blames
  // the image's total. Example: 10 MiB left, bound 64 MiB: a member stops as soon as its output
  // passes 10 MiB.
  const bool imageBound = budget && budget->left() < bound;
  if (imageBound) bound = budget->left();
  z_stream stream{};
  if (inflateInit2(&stream, kGzipOnly) != Z_OK) return QStringLiteral("zlib cannot start");
  stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(member.data()));
  stream.avail_in = uInt(member.size());
  char piece[16 * 1024];
  qint64 total = 0;
  std::optional<QString> why;
  // Each pass refills the 16 KiB piece. Output is counted before it is handed to `take`, so `take`
  // never sees the piece that crosses the bound.
  for (;;) {
    stream.next_out = reinterpret_cast<Bytef *>(piece);
    stream.avail_out = sizeof piece;
    const int result = inflate(&stream, Z_NO_FLUSH);
    const qint64 made = qint64(sizeof piece - stream.avail_out);
    total += made;
    if (total > bound) {
      why = imageBound ? "the image's pages inflate past " + counted(budget->total(), "byte") +
                             " in all, the most read of one image"
                       : "it inflates past " + counted(bound, "byte");
      break;
    }
    take(piece, made);
    if (result == Z_STREAM_END) {
      // Input left after the stream's end, such as a second member, is refused: exactly one member
      // is accepted.
      if (stream.avail_in > 0) why = counted(stream.avail_in, "byte") + " follow the gzip member";
      break;
    }
    if (result == Z_BUF_ERROR) {  // no progress: the input ended before the member did
      why = QStringLiteral("the gzip member is truncated");
      break;
    }
    // For example bad deflate data, or a trailer whose CRC-32 or length does not match.
    if (result != Z_OK) {
      why = QStringLiteral("the gzip member is damaged (%1)")
                .arg(stream.msg ? QString::fromLatin1(stream.msg) : QString::number(result));
      break;
    }
  }
  inflateEnd(&stream);
  // The budget is charged even for a refused member. spend stops at zero, so once the budget is
  // gone the next member is refused on its first output byte.
  if (budget) budget->spend(total);
  return why;
}
}  // namespace

// Example: "/a.css.gz" gives "/a.css"; "/dir/.gz" gives nothing, since "/dir/" ends in '/'.
std::optional<QByteArray> gzipSourceName(const QByteArray &stored) {
  if (!stored.endsWith(WEBIMG_GZIP_SUFFIX)) return std::nullopt;
  const QByteArray name = stored.chopped(qsizetype(sizeof WEBIMG_GZIP_SUFFIX - 1));
  if (name.isEmpty() || name.endsWith('/')) return std::nullopt;
  return name;
}

QByteArray gzipStoredName(const QByteArray &name) { return name + WEBIMG_GZIP_SUFFIX; }

// All names are collected first, so a raw entry anywhere in the chain, before or after, cancels
// the gzip form of its ".gz".
QList<bool> gzipForms(const ImageContents &image) {
  QSet<QByteArray> served;
  for (const ImageEntry &file : image.files) served.insert(rootedName(file.name));
  QList<bool> gzip;
  gzip.reserve(image.files.size());
  for (const ImageEntry &file : image.files) {
    // The kit's rule: only a name of a type pack --gzip compresses has a gzip form; a ".gz" of
    // another kind (a tarball packed as it is) stays a file of its own name.
    const size_t source = webimg_gzip_source(
        reinterpret_cast<const uint8_t *>(file.name.constData()), size_t(file.name.size()));
    // A nonzero result is used as the length of the name before the suffix.
    gzip.append(source > 0 && !served.contains(rootedName(file.name.left(qsizetype(source)))));
  }
  return gzip;
}

// `gzip` must be gzipForms of this same image, and `i` must be one of its indexes.
QByteArray askedName(const ImageContents &image, const QList<bool> &gzip, qsizetype i) {
  const QByteArray &stored = image.files[i].name;
  return gzip[i] ? *gzipSourceName(stored) : stored;
}

Parsed<QByteArray> gunzip(QByteArrayView member, qint64 bound) {
  QByteArray content;
  const std::optional<QString> why = inflateMember(
      member, bound, [&](const char *piece, qint64 size) { content.append(piece, size); });
  if (why) return Refusal{*why};
  return content;
}

// `take` only adds each piece's length, so memory stays at one 16 KiB piece whatever the content's
// size.
Parsed<qint64> gunzippedSize(QByteArrayView member, qint64 bound) {
  qint64 size = 0;
  const std::optional<QString> why =
      inflateMember(member, bound, [&](const char *, qint64 piece) { size += piece; });
  if (why) return Refusal{*why};
  return size;
}

// Each member is capped at kGunzipBound, or lower when the budget has less left.
Parsed<QByteArray> gunzip(QByteArrayView member, GunzipBudget &budget) {
  QByteArray content;
  const std::optional<QString> why = inflateMember(
      member, kGunzipBound, [&](const char *piece, qint64 size) { content.append(piece, size); },
      &budget);
  if (why) return Refusal{*why};
  return content;
}

Parsed<qint64> gunzippedSize(QByteArrayView member, GunzipBudget &budget) {
  qint64 size = 0;
  const std::optional<QString> why = inflateMember(
      member, kGunzipBound, [&](const char *, qint64 piece) { size += piece; }, &budget);
  if (why) return Refusal{*why};
  return size;
}
