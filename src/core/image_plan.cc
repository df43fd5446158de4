/*
 * Works out an image's layout from file sizes alone. planImage names and sizes the folder's files
 * through storedFiles. planStored then sums the names and contents and builds an ImageLayout to
 * get the length, filler and directory size. It maps the layout's limit onto a pack outcome and
 * assigns each file's name and data addresses in chain order. largestFiles ranks a plan's files by
 * stored size.
 */
#include "core/image_plan.h"

#include <sys/stat.h>

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/errno_text.h"
#include "core/errors.h"
#include "core/image_layout.h"
#include "core/stored_files.h"

namespace {
// The size of a file the scan saw no regular file at: asked again, to say why it cannot be packed.
quint64 sizeOf(const QByteArray &path) {
  struct stat st;
  const auto cannotOpen = [&](const QString &why) {
    return WebupError(
        QStringLiteral("Cannot open file \"%1\". %2").arg(QFile::decodeName(path), why));
  };
  // stat follows links, so a link to a regular file passes and the size used is its target's.
  if (::stat(path.constData(), &st) != 0) throw cannotOpen(errnoText());
  if (!S_ISREG(st.st_mode)) throw cannotOpen("Not a regular file");
  return quint64(st.st_size);
}
}  // namespace

ImagePlan planImage(const QByteArray &pickedFolder, const TFileListInfo &info, quint32 start,
                    NameEncoding names) {
  return planStored(storedFiles(pickedFolder, info, names), start);
}

ImagePlan planStored(const StoredFiles &stored, quint32 start) {
  ImagePlan plan;
  plan.start = start;
  plan.gzip = stored.gzip;
  plan.outcome = stored.outcome;
  plan.detail = stored.detail;
  // A refusal from naming or compressing is returned with no files or sizes.
  if (stored.outcome != PackOutcome::Packed) return plan;
  for (const StoredFile &one : stored.files) {
    PlannedFile file{one.path, one.name, 0, 0, one.gzip, 0, 0};
    // Plus one for each name's NUL, which the name limit counts.
    plan.names += file.name.size() + 1;
    // The scan's sizes, as the packing lays the files out by; a file that changed since is
    // caught when it is read.
    file.size = one.size() >= 0 ? quint64(one.size()) : sizeOf(file.path);
    file.rawSize = one.gzip ? quint64(one.rawSize) : file.size;
    plan.contents += file.size;
    plan.rawContents += file.rawSize;
    plan.files.append(std::move(file));
  }

  const ImageLayout layout(start, plan.files.size(), plan.names, plan.contents);
  plan.length = layout.length();
  plan.filler = layout.directoryOffset() - layout.filesEnd();
  plan.directory = layout.length() - layout.directoryOffset();
  switch (layout.limit()) {
    case LayoutLimit::Fits:
      plan.outcome = PackOutcome::Packed;
      break;
    case LayoutLimit::TooManyFiles:
      plan.outcome = PackOutcome::TooManyFiles;
      break;
    case LayoutLimit::NamesTooLong:
      plan.outcome = PackOutcome::NamesTooLong;
      break;
    case LayoutLimit::ImageTooLong:
      plan.outcome = PackOutcome::ImageTooLong;
      break;
  }
  // Offsets start after the 4-byte header word, and each name with its NUL is followed directly by
  // its content: a name "/a" at offset 4 puts its data at 7.
  quint64 offset = 4;
  for (PlannedFile &file : plan.files) {
    file.nameAddr = layout.address(offset);
    offset += file.name.size() + 1;
    file.dataAddr = layout.address(offset);
    offset += file.size;
  }
  return plan;
}

QList<PlannedFile> largestFiles(const ImagePlan &plan, qsizetype count) {
  QList<PlannedFile> files = plan.files;
  std::stable_sort(files.begin(), files.end(),
                   [](const PlannedFile &a, const PlannedFile &b) { return a.size > b.size; });
  // mid clamps to the list's end, so a count larger than the list returns every file.
  return files.mid(0, count);
}
