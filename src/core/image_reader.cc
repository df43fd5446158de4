// The rules of the layout are the device kit's (firmware/webimg/webimg_check.h): its check
// gives the verdict, the first rule broken and its offset, and the reader puts it into words,
// naming the files it has read. Filler bytes may hold anything: images built elsewhere can
// carry old bytes there. When the bytes look like a whole image that was cut short or padded,
// the refusal says so, because that is what usually happened.
#include "core/image_reader.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "core/errors.h"
#include "core/hex.h"
#include "core/image_layout.h"
#include "core/number_text.h"
#include "webimg/webimg_check.h"

namespace {

// The kit's check (firmware/webimg) gives the verdict, so that the reader and a device built on
// the kit never differ; the reader puts it into words.
webimg_check_result check(const char *data, quint32 length, const quint32 *start = nullptr) {
  return webimg_check(reinterpret_cast<const uint8_t *>(data), length, start);
}

// "file 2 (/index.htm)": a refusal names the file once its name is read; a name too long for a
// message is cut, since the refusal is about its place, not its spelling.
QString fileNamed(quint32 k, const QByteArray &name, NameEncoding names) {
  constexpr qsizetype kLongest = 80;
  QString shown = displayName(name.left(kLongest * 2), names);
  if (shown.size() > kLongest || name.size() > kLongest * 2) shown = shown.left(kLongest) + "...";
  return QStringLiteral("file %1 (%2)").arg(k).arg(shown);
}

// The first `count` files of an image laid out for `start`, which the check found in their
// places: each name right after the previous content, ended by its NUL.
QList<ImageEntry> filesOf(const char *data, quint32 length, quint32 start, quint32 count) {
  QList<ImageEntry> files;
  files.reserve(count);
  quint32 nameAt = 4;
  for (quint32 k = 0; k < count; ++k) {
    const quint32 entryAt = webimg_entry_at(length, k);
    const DirectoryEntry e = getEntry(data + entryAt);
    ImageEntry file;
    file.entryAddr = start + entryAt;
    file.nameAddr = e.NameAddr;
    file.dataAddr = e.DataAddr;
    file.size = e.DataSize;
    file.dataOffset = e.DataAddr - start;
    file.name = QByteArray(data + nameAt, file.dataOffset - nameAt - 1);
    files.append(file);
    nameAt = file.dataOffset + e.DataSize;
  }
  return files;
}

// The rule the check found broken, in words, from the files read before it.
QString brokenRule(const webimg_check_result &verdict, const char *data, quint32 L,
                   const QList<ImageEntry> &files, NameEncoding names) {
  const quint32 S = verdict.start, k = verdict.file;
  const quint32 entryAt = webimg_entry_at(L, k);
  const DirectoryEntry e = getEntry(data + entryAt);
  // Where the name of file k begins, and the name when the check has read it.
  const quint32 nameAt = k == 0 ? 4 : files[k - 1].dataOffset + files[k - 1].size;
  const auto nameOf = [&] {
    return QByteArray(data + nameAt, qstrnlen(data + nameAt, entryAt - nameAt));
  };
  switch (verdict.rule) {
    case WEBIMG_DIRECTORY_FULL:
      return QStringLiteral(
                 "the entry of %1 names a next entry, but the directory has reached "
                 "the files")
          .arg(fileNamed(k, files[k].name, names));
    case WEBIMG_NAME_ADDR:
      if (k == 0)
        return QStringLiteral(
                   "the first file's name must begin at %1 (the start + 4), but its "
                   "entry names %2")
            .arg(hexAddress(S + 4), hexAddress(e.NameAddr));
      return QStringLiteral(
                 "the name of file %1 must follow the content of %2 at %3, but its "
                 "entry names %4")
          .arg(k)
          .arg(fileNamed(k - 1, files[k - 1].name, names), hexAddress(S + nameAt),
               hexAddress(e.NameAddr));
    case WEBIMG_NAME_NO_NUL:
      return QStringLiteral("the name of file %1 has no NUL before the directory").arg(k);
    case WEBIMG_NAME_EMPTY:
      return QStringLiteral("the name of file %1 is empty").arg(k);
    case WEBIMG_TOO_MANY_FILES:
      return QStringLiteral(
          "an image holds at most 65,536 files (a device counts them in 16 "
          "bits), and the chain goes on to a 65,537th");
    case WEBIMG_NAMES_TOO_LONG: {
      const QByteArray name = nameOf();
      qint64 total = name.size() + 1;
      for (const ImageEntry &file : files) total += file.name.size() + 1;
      return QStringLiteral(
                 "an image holds at most 65,535 bytes of names, NULs included, and "
                 "the name of %1 takes them to %2")
          .arg(fileNamed(k, name, names), grouped(total));
    }
    case WEBIMG_DATA_ADDR: {
      const QByteArray name = nameOf();
      return QStringLiteral(
                 "the content of %1 must follow its name at %2, but its entry names "
                 "%3")
          .arg(fileNamed(k, name, names), hexAddress(S + nameAt + quint32(name.size()) + 1),
               hexAddress(e.DataAddr));
    }
    case WEBIMG_DATA_SIZE:
      return QStringLiteral("the content of %1, %2 bytes at %3, runs into the directory")
          .arg(fileNamed(k, nameOf(), names), grouped(e.DataSize), hexAddress(e.DataAddr));
    case WEBIMG_NEXT_ADDR:
      return QStringLiteral(
                 "the entries must follow each other: the entry of %1 names the next "
                 "entry at %2, not at %3")
          .arg(fileNamed(k, files[k].name, names), hexAddress(e.NextAddr),
               hexAddress(S + entryAt - kEntrySize));
    case WEBIMG_FILLER: {
      // A file that shrank while it was packed leaves a longer filler of zeros; the addresses
      // are still right, so that image is whole.
      const quint32 directory = L - kEntrySize * quint32(files.size());
      return QStringLiteral(
                 "the files end at offset %1 and the directory begins at %2: %3 bytes "
                 "between them, where 1 to 4 bytes of filler or only zeros belong")
          .arg(grouped(verdict.offset), grouped(directory), grouped(directory - verdict.offset));
    }
    case WEBIMG_OK:
    case WEBIMG_TOO_SHORT:
    case WEBIMG_NOT_WORDS:
    case WEBIMG_WRONG_START:
      break;  // readImage tells the length and the start itself
  }
  return {};
}

// Whether the first `length` bytes are a whole image for `start`. The last entry names the
// first name, at the start + 4: that word spares the check for almost every wrong length.
bool wholeAt(const char *data, quint32 length, quint32 start) {
  return getWord(data + length - 16) == start + 4 && check(data, length, &start).rule == WEBIMG_OK;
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
    if (check(data, length).rule == WEBIMG_OK) return length;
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
                  (start ? " to an image laid out for " + hexAddress(*start) : QString());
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
  const char *data = image.constData();
  const webimg_check_result verdict = check(data, L);
  ImageContents contents;
  contents.start = verdict.start;
  contents.length = L;
  contents.files = filesOf(data, L, verdict.start, verdict.files);
  if (verdict.rule != WEBIMG_OK)
    refuse(image, start,
           QStringLiteral("at offset %1, %2")
               .arg(grouped(verdict.offset), brokenRule(verdict, data, L, contents.files, names)));
  if (start && *start != verdict.start)
    throw WebupError(QStringLiteral("the image was laid out for %1, not %2")
                         .arg(hexAddress(verdict.start), hexAddress(*start)));
  return contents;
}
