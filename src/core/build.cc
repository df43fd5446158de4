#include "core/build.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>

#include "core/errors.h"
#include "core/file_read.h"
#include "core/image_layout.h"
#include "core/number_text.h"
#include "core/stored_files.h"

namespace {
PackResult refuse(PackOutcome outcome, quint64 length = 0, const QString &detail = {}) {
  PackResult result;
  result.outcome = outcome;
  result.length = length;
  result.detail = detail;
  return result;
}

QString shown(const QByteArray &path) { return QFile::decodeName(path); }

// Faulting in a large buffer 4 KiB at a time costs more than reading the files into it; huge
// pages, where the system grants them, cut that to a few faults.
void prepareBuffer(char *data, quint64 length) {
  const quintptr hugePage = 2 << 20;
  const quintptr begin = (quintptr(data) + hugePage - 1) & ~(hugePage - 1);
  const quintptr end = (quintptr(data) + length) & ~(hugePage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
}
}  // namespace

PackResult packImage(const QByteArray &pickedFolder, const TFileListInfo &info, quint32 start,
                     quint32 maxSize, NameEncoding names, const ScanHook &hook) {
  const StoredFiles stored = storedFiles(pickedFolder, info, names, {}, hook);
  if (stored.outcome != PackOutcome::Packed) return refuse(stored.outcome, 0, stored.detail);
  return packStored(stored, info, start, maxSize, hook);
}

PackResult packStored(const StoredFiles &stored, const TFileListInfo &info, quint32 start,
                      quint32 maxSize, const ScanHook &hook) {
  if (stored.outcome != PackOutcome::Packed) return refuse(stored.outcome, 0, stored.detail);
  const QList<StoredFile> &files = stored.files;
  quint64 nameTotal = 0;
  for (const StoredFile &file : files) nameTotal += file.name.size() + 1;
  // The length comes from the scan's total, so the size test needs no file opened.
  const ImageLayout layout(start, files.size(), nameTotal, stored.total);
  switch (layout.limit()) {
    case LayoutLimit::Fits:
      break;
    case LayoutLimit::TooManyFiles:
      return refuse(PackOutcome::TooManyFiles);
    case LayoutLimit::NamesTooLong:
      return refuse(PackOutcome::NamesTooLong);
    case LayoutLimit::ImageTooLong:
      return refuse(PackOutcome::ImageTooLong, layout.length());
  }
  const quint64 L = layout.length();
  if (L > maxSize) return refuse(PackOutcome::TooLarge, L);

  // Every byte below is written exactly once, so the buffer need not be cleared first.
  QByteArray image(qsizetype(L), Qt::Uninitialized);
  char *data = image.data();
  prepareBuffer(data, L);
  putWord(data, layout.headerWord());
  quint64 offset = 4;
  quint64 namesAhead = nameTotal;  // room the names still to come need
  for (quint32 k = 0; k < quint32(files.size()); ++k) {
    if (hook) hook();
    const StoredFile &file = files[k];
    const QByteArray &name = file.name;
    const quint32 nameOffset = quint32(offset);
    const quint32 nameLength = quint32(name.size()) + 1;
    std::memcpy(data + offset, name.constData(), nameLength);  // the NUL comes along
    offset += nameLength;
    namesAhead -= nameLength;
    // Every file is read whole, as the scan saw it, or the build stops: an image is never a mix
    // of two versions of a file, nor shorter content with a longer filler.
    const quint64 room = layout.filesEnd() - offset - namesAhead;
    const ScannedFile *seen = info.Scanned.size() == files.size() ? &info.Scanned[k] : nullptr;
    std::optional<quint32> size;
    if (!file.bytes)
      size = readInto(file.path, data + offset, room, seen);
    else if (quint64(file.bytes->size()) <= room)
      size = quint32(file.bytes->size());
    if (size && file.bytes) std::memcpy(data + offset, file.bytes->constData(), *size);
    if (!size) return refuse(PackOutcome::FileChanged, L, shown(file.path));
    offset += *size;
    putEntry(data + layout.entryOffset(k), layout.entry(k, nameOffset, nameLength, *size));
  }
  std::memset(data + offset, 0, layout.directoryOffset() - offset);  // the filler

  PackResult result = refuse(PackOutcome::Packed, L);
  result.image = std::move(image);
  return result;
}
