#pragma once

// Pages stored gzip-compressed: an entry "NAME.gz" answers a request for NAME, with
// Content-Encoding: gzip, unless the image holds NAME itself (a raw NAME wins, as the device's
// lookup finds it). The readers of images (list, verify, extract, diff) and the packer share
// the rule from here.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <optional>

#include "core/image_reader.h"
#include "core/parsed.h"

// The name a browser asks for when `stored` is stored gzip-compressed: "/a.css" for
// "/a.css.gz"; nothing when the name does not end in ".gz" or is nothing before it. Whether it
// is a gzip form at all is the kit's rule (gzipForms).
std::optional<QByteArray> gzipSourceName(const QByteArray &stored);

// The entry NAME is stored as when compressed: "NAME.gz".
QByteArray gzipStoredName(const QByteArray &name);

// For each entry of the image, in chain order: whether it is the gzip form of a name, by the
// device kit's rule (webimg_gzip_source): its name ends in ".gz", the name before it is of a
// kind `pack --gzip` compresses, and the image holds no entry with that name (rooted, as
// served).
QList<bool> gzipForms(const ImageContents &image);

// The name a browser asks for to get entry `i`: its name without ".gz" for a gzip form, its
// stored name otherwise.
QByteArray askedName(const ImageContents &image, const QList<bool> &gzip, qsizetype i);

// No page a small device serves comes near this; a member that inflates past it is refused
// rather than allowed to take the memory of the machine that reads the image.
constexpr qint64 kGunzipBound = 64 * 1024 * 1024;

// What the pages of one image may inflate to in all. A reader that inflates every page (list,
// extract --gunzip, diff, verify) stops there, so that an image of many members each just
// under kGunzipBound takes seconds, not minutes; the pages past it are said not to inflate.
constexpr qint64 kImageGunzipBound = 256 * 1024 * 1024;
class GunzipBudget {
 public:
  explicit GunzipBudget(qint64 total = kImageGunzipBound) : total_(total), left_(total) {}
  qint64 total() const { return total_; }
  qint64 left() const { return left_; }
  void spend(qint64 bytes) { left_ = bytes < left_ ? left_ - bytes : 0; }

 private:
  qint64 total_, left_;
};

// The content of one gzip member, checked whole (header, deflate data, CRC-32 and length);
// refused, with the reason, when it is damaged, truncated, followed by other bytes, or inflates
// past `bound` bytes.
Parsed<QByteArray> gunzip(QByteArrayView member, qint64 bound = kGunzipBound);

// The size of the member's content, counted by inflating it (nothing is kept): the trailer's
// ISIZE is only the size mod 2^32, and is written by whoever made the member, so a damaged or
// crafted one would show a size no browser ever gets. Refused as gunzip refuses.
Parsed<qint64> gunzippedSize(QByteArrayView member, qint64 bound = kGunzipBound);

// The same for one member of an image whose pages share `budget`: each member within
// kGunzipBound, all of them within the budget, which what they inflate to is taken from.
Parsed<QByteArray> gunzip(QByteArrayView member, GunzipBudget &budget);
Parsed<qint64> gunzippedSize(QByteArrayView member, GunzipBudget &budget);
