// The format fixes the place of every byte, so reading an image means checking that each byte is
// where the format puts it, not only that the pointers stay inside. In order:
//
//   the length is a multiple of 4 and holds at least one file;
//   the header word names the last entry, L - 20; that is how the start address is worked out;
//   entry k lies at L - 20 (k + 1), and its next address names entry k + 1 or is 0 for the last;
//   the first name begins at offset 4, each later one right after the previous content;
//   each name holds at least one byte and ends with a NUL, and its content follows the NUL;
//   at most 65,536 files, and 65,535 bytes of names with their NULs (a device's 16-bit counts);
//   after the last content come 1 to 4 filler bytes, then the first entry of the directory.
//
// Filler bytes may hold anything: images built elsewhere can carry old bytes there. A filler
// longer than 4 bytes is whole only when it is all zeros: that is what the builder leaves when
// a file shrank between the scan and the packing. The first
// broken rule is named with the offset where it breaks. When the bytes look like a whole image
// that was cut short or padded, the refusal says so, because that is what usually happened.
#include "core/image_reader.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "core/errors.h"
#include "core/image_layout.h"
#include "core/number_text.h"

namespace {
QString hex(quint32 value) { return QStringLiteral("%1").arg(value, 8, 16, QChar('0')).toUpper(); }

struct Breach {
  quint32 offset;
  QString rule;
};

// Walks the chain of an image of `length` bytes laid out for `start`. Either the files, or the
// first rule that is broken.
struct Walk {
  ImageContents contents;
  std::optional<Breach> breach;
};

// "file 2 (/index.htm)": a refusal names the file once its name is read; a name too long for a
// message is cut, since the refusal is about its place, not its spelling.
QString fileNamed(quint32 k, const QByteArray &name, NameEncoding names) {
  constexpr qsizetype kLongest = 80;
  QString shown = displayName(name.left(kLongest * 2), names);
  if (shown.size() > kLongest || name.size() > kLongest * 2) shown = shown.left(kLongest) + "...";
  return QStringLiteral("file %1 (%2)").arg(k).arg(shown);
}

Walk walk(const char *data, quint32 length, quint32 start, NameEncoding names) {
  Walk result;
  result.contents.start = start;
  result.contents.length = length;
  const quint32 S = start, L = length;
  const auto offsetOf = [S](quint32 address) { return quint32(address - S); };
  const auto broken = [&](quint32 offset, const QString &rule) {
    result.breach = Breach{offset, rule};
    return result;
  };

  quint32 nameAt = 4;  // where the next name must begin
  quint64 nameTotal = 0;
  for (quint32 k = 0;; ++k) {
    const quint64 entryAt64 = quint64(L) - kEntrySize * (quint64(k) + 1);
    // The directory must leave room for this file's name (one byte and its NUL) and filler.
    if (entryAt64 < quint64(nameAt) + 3 || entryAt64 > L)
      return broken(quint32(entryAt64 + kEntrySize),
                    QStringLiteral("the entry of %1 names a next entry, but the directory "
                                   "has reached the files")
                        .arg(fileNamed(k - 1, result.contents.files.last().name, names)));
    const quint32 entryAt = quint32(entryAt64);
    const DirectoryEntry e = getEntry(data + entryAt);
    ImageEntry file;
    file.entryAddr = S + entryAt;
    file.nameAddr = e.NameAddr;
    file.dataAddr = e.DataAddr;
    file.size = e.DataSize;

    if (offsetOf(e.NameAddr) != nameAt)
      return broken(
          entryAt + 4,
          k == 0 ? QStringLiteral("the first file's name must begin at %1 (the start + 4), but "
                                  "its entry names %2")
                       .arg(hex(S + 4), hex(e.NameAddr))
                 : QStringLiteral("the name of file %1 must follow the content of %2 at "
                                  "%3, but its entry names %4")
                       .arg(k)
                       .arg(fileNamed(k - 1, result.contents.files.last().name, names),
                            hex(S + nameAt), hex(e.NameAddr)));
    const char *name = data + nameAt;
    const char *nul = static_cast<const char *>(std::memchr(name, 0, entryAt - nameAt));
    if (!nul)
      return broken(nameAt,
                    QStringLiteral("the name of file %1 has no NUL before the directory").arg(k));
    if (nul == name) return broken(nameAt, QStringLiteral("the name of file %1 is empty").arg(k));
    // What pack refuses, a device cannot index: it counts files and name bytes in 16 bits.
    if (k == kMaxImageFiles)
      return broken(entryAt,
                    QStringLiteral("an image holds at most 65,536 files (a device counts "
                                   "them in 16 bits), and the chain goes on to a 65,537th"));
    file.name = QByteArray(name, nul - name);
    nameTotal += quint64(nul - name) + 1;
    if (nameTotal > kMaxNameTotal)
      return broken(nameAt, QStringLiteral("an image holds at most 65,535 bytes of names, NULs "
                                           "included, and the name of %1 takes them to %2")
                                .arg(fileNamed(k, file.name, names), grouped(qint64(nameTotal))));
    const quint32 dataAt = quint32(nul + 1 - data);
    if (offsetOf(e.DataAddr) != dataAt)
      return broken(entryAt + 8,
                    QStringLiteral("the content of %1 must follow its name at "
                                   "%2, but its entry names %3")
                        .arg(fileNamed(k, file.name, names), hex(S + dataAt), hex(e.DataAddr)));
    // At least one filler byte lies between the last content and the directory.
    if (e.DataSize >= entryAt - dataAt)
      return broken(entryAt + 12,
                    QStringLiteral("the content of %1, %2 bytes at %3, runs "
                                   "into the directory")
                        .arg(fileNamed(k, file.name, names), grouped(e.DataSize), hex(e.DataAddr)));
    file.dataOffset = dataAt;
    result.contents.files.append(file);
    nameAt = dataAt + e.DataSize;

    if (e.NextAddr == 0) break;
    const quint32 nextAt = entryAt - kEntrySize;
    if (offsetOf(e.NextAddr) != nextAt)
      return broken(entryAt,
                    QStringLiteral("the entries must follow each other: the entry of "
                                   "%1 names the next entry at %2, not at %3")
                        .arg(fileNamed(k, file.name, names), hex(e.NextAddr), hex(S + nextAt)));
  }

  const quint32 directory = L - kEntrySize * quint32(result.contents.files.size());
  const quint32 filler = directory - nameAt;
  // A file that shrank while it was packed leaves a longer filler of zeros; the addresses are
  // still right, so that image is whole.
  if (filler > 4 && std::any_of(data + nameAt, data + directory, [](char c) { return c != 0; }))
    return broken(nameAt, QStringLiteral("the files end at offset %1 and the directory begins at "
                                         "%2: %3 bytes between them, where 1 to 4 bytes of "
                                         "filler or only zeros belong")
                              .arg(grouped(nameAt), grouped(directory), grouped(filler)));
  return result;
}

// Whether the first `length` bytes are a whole image for `start`. The last entry names the
// first name, at the start + 4: that word spares the walk for almost every wrong length.
bool wholeAt(const char *data, quint32 length, quint32 start) {
  return getWord(data + length - 16) == start + 4 &&
         !walk(data, length, start, NameEncoding::Gbk).breach;
}

// The guess at what happened to a refused image takes a few walks, never one for every length a
// crafted file could have: each length tried costs its bytes, and past a few times the size the
// guess is given up (and the refusal says so), so a refusal takes time linear in the size.
class GuessBudget {
 public:
  explicit GuessBudget(quint64 size) : left_(4 * size + (quint64(1) << 20)) {}
  bool spend(quint64 bytes) {
    if (bytes > left_) exhausted_ = true;
    if (exhausted_) return false;
    left_ -= bytes;
    return true;
  }
  bool exhausted() const { return exhausted_; }

 private:
  quint64 left_;
  bool exhausted_ = false;
};

// The length of a whole image that these bytes look like the beginning of, or padded copy of,
// when that is not their own length; only one laid out for `start`, when it is given.
std::optional<quint32> wholeLength(const QByteArray &image, std::optional<quint32> start,
                                   GuessBudget &budget) {
  const char *data = image.constData();
  const quint64 size = quint64(image.size());
  if (size < 8 || size > kMaxImageLength) return std::nullopt;
  const quint32 header = getWord(data);

  // Padded: a prefix that is a valid image on its own. Its last entry names the first name, at
  // the start + 4, and the header word fixes the start for each candidate length.
  for (quint32 length = quint32(size - 1) & ~3u; length >= kMinImageLength; length -= 4) {
    const quint32 laidOutFor = header - length + kEntrySize;
    if ((start && laidOutFor != *start) || getWord(data + length - 16) != laidOutFor + 4) continue;
    if (!budget.spend(length)) return std::nullopt;
    if (!walk(data, length, laidOutFor, NameEncoding::Gbk).breach) return length;
  }

  // Cut short: the directory begins at a multiple of 4, which the cut leaves in place. The
  // entry that opens it (the last file's) has next = 0, and its content ends 1 to 4 bytes
  // before it; that fixes the start, the header word then the whole length.
  if (size < 24) return std::nullopt;
  for (quint64 entry = (size - 16) & ~quint64(3); entry >= 8; entry -= 4) {
    // Only the entry's first four words are read: the cut may have taken the fifth.
    if (getWord(data + entry) != 0) continue;
    const quint32 nameAddr = getWord(data + entry + 4), dataAddr = getWord(data + entry + 8);
    const quint32 dataSize = getWord(data + entry + 12);
    for (quint32 filler = 1; filler <= 4; ++filler) {
      const quint32 laidOutFor = dataAddr + dataSize + filler - quint32(entry);
      if (start && laidOutFor != *start) continue;
      const quint64 length = quint32(header - laidOutFor + kEntrySize);
      if (length <= size || (length - entry) % kEntrySize != 0) continue;
      const quint32 nameAt = nameAddr - laidOutFor, dataAt = dataAddr - laidOutFor;
      if (nameAt < 4 || dataAt <= quint64(nameAt) + 1 || dataAt > entry) continue;
      if (dataAt - nameAt > kMaxNameTotal) continue;
      if (!budget.spend(dataAt - nameAt)) return std::nullopt;
      if (data[dataAt - 1] != 0 || std::memchr(data + nameAt, 0, dataAt - nameAt - 1)) continue;
      // The entry after it, when the cut left it, names this one.
      if (entry + 2 * kEntrySize <= size &&
          getWord(data + entry + kEntrySize) != laidOutFor + entry)
        continue;
      return quint32(length);
    }
  }
  return std::nullopt;
}

// Cut so short that no entry of the directory is left: only the front can tell. It begins as an
// image does (a name at offset 4, ended by a NUL), and its last words are no entry naming that
// first name, as a whole image's last entry does. With the start given, the header word tells
// the whole length too.
struct CutFront {
  std::optional<quint32> missing;  // bytes, when the start was given
};
std::optional<CutFront> cutFront(const QByteArray &image, std::optional<quint32> start) {
  const char *data = image.constData();
  const quint64 size = quint64(image.size());
  if (size < 24 || size > kMaxImageLength) return std::nullopt;
  const char *name = data + 4;
  const char *nul =
      static_cast<const char *>(std::memchr(name, 0, std::min<quint64>(size - 4, kMaxNameTotal)));
  if (!nul || nul == name) return std::nullopt;
  if (std::any_of(name, nul, [](char c) { return quint8(c) < 0x20 || c == 0x7F; }))
    return std::nullopt;
  const quint32 header = getWord(data);
  const quint64 whole = size & ~quint64(3);
  if (getWord(data + whole - 16) == quint32(header - whole + kEntrySize + 4)) return std::nullopt;
  if (!start) return CutFront{};
  // Laid out for the start given, the header word puts the end past the bytes, not before them.
  const qint64 length = qint64(header) - qint64(*start) + kEntrySize;
  if (length <= qint64(size) || length % 4 != 0) return std::nullopt;
  return CutFront{quint32(length - qint64(size))};
}

[[noreturn]] void refuse(const QByteArray &image, std::optional<quint32> start,
                         const QString &what) {
  QString message = "Not a valid web image: " + what;
  GuessBudget budget(quint64(image.size()));
  const std::optional<quint32> whole = wholeLength(image, start, budget);
  if (budget.exhausted())
    message += "; too many lengths would fit it to tell whether it was cut short or padded";
  if (whole) {
    const qint64 difference = qint64(*whole) - image.size();
    message +=
        difference > 0
            ? QStringLiteral("; it looks truncated (%1 missing?)").arg(counted(difference, "byte"))
            : QStringLiteral("; it has %1 appended").arg(counted(-difference, "byte")) +
                  (start ? " to an image laid out for " + hex(*start) : QString());
  } else if (!budget.exhausted()) {
    if (const std::optional<CutFront> cut = cutFront(image, start))
      message += cut->missing ? QStringLiteral("; it looks truncated (%1 missing?)")
                                    .arg(counted(*cut->missing, "byte"))
                              : QStringLiteral(
                                    "; it may be cut short: it begins as a web image "
                                    "does, and no directory ends it");
  }
  throw WebupError(message);
}
}  // namespace

bool holdsImage(const QByteArray &bytes, quint32 length, quint32 start) {
  if (length < kMinImageLength || length % 4 != 0 || length > quint64(bytes.size())) return false;
  const char *data = bytes.constData();
  return getWord(data) == quint32(start + length - kEntrySize) && wholeAt(data, length, start);
}

ImageContents readImage(const QByteArray &image, std::optional<quint32> start, NameEncoding names) {
  const qsizetype length = image.size();
  if (length < qsizetype(kMinImageLength))
    refuse(image, start,
           QStringLiteral("%1 is too short (at least %2)")
               .arg(counted(length, "byte"))
               .arg(kMinImageLength));
  if (quint64(length) > kMaxImageLength) refuse(image, start, "it is longer than 4 GiB");
  if (length % 4 != 0)
    refuse(image, start,
           QStringLiteral("its length, %1, is not a multiple of 4").arg(counted(length, "byte")));

  const quint32 L = quint32(length);
  const quint32 laidOutFor = getWord(image.constData()) - L + kEntrySize;
  Walk result = walk(image.constData(), L, laidOutFor, names);
  if (result.breach)
    refuse(image, start,
           QStringLiteral("at offset %1, %2")
               .arg(grouped(result.breach->offset), result.breach->rule));
  if (start && *start != laidOutFor)
    throw WebupError(
        QStringLiteral("the image was laid out for %1, not %2").arg(hex(laidOutFor), hex(*start)));
  return std::move(result.contents);
}
