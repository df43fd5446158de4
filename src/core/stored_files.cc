/*
 * Decides the stored name and, with gzip, the stored bytes for each file of a scan. storedFiles
 * names every listed file through storedName. Without gzip it stops there, with the scan's total
 * as both totals. With gzip it refuses a NAME/NAME.gz clash, lets compress read each file worth
 * compressing and keep the gzip member only when it is smaller, and then corrects the total using
 * the sizes that were actually read.
 */
#include "core/stored_files.h"

#include <QFile>
#include <QHash>
#include <algorithm>

#include "core/file_read.h"
#include "core/gzip_disk_cache.h"
#include "core/gzip_form.h"
#include "core/image_layout.h"
#include "core/precompress.h"

namespace {
// A refusal carries no files, only the outcome and the path or paths it concerns.
StoredFiles refuse(PackOutcome outcome, const QString &detail = {}) {
  StoredFiles stored;
  stored.outcome = outcome;
  stored.detail = detail;
  return stored;
}

QString shown(const QByteArray &path) { return QFile::decodeName(path); }

// A file listed as NAME.gz beside a NAME that would be stored under that very name: which of
// them a browser gets would depend on the bytes of the day, so neither is chosen.
std::optional<QString> clash(const QList<StoredFile> &files) {
  // For a duplicated name the last index wins. Example: a listed "index.html.gz" beside a
  // compressible "index.html" is reported with both paths.
  QHash<QByteArray, qsizetype> byName;
  for (qsizetype k = 0; k < files.size(); ++k) byName.insert(files[k].name, k);
  for (const StoredFile &file : files) {
    if (!worthCompressing(file.name)) continue;
    const auto other = byName.constFind(gzipStoredName(file.name));
    if (other != byName.cend())
      return QStringLiteral("%1 and %2").arg(shown(file.path), shown(files[*other].path));
  }
  return std::nullopt;
}

std::optional<StoredFiles> compress(StoredFiles &stored, const TFileListInfo &info,
                                    const GzipOptions &gzip) {
  // Per-file scan records are used only when there is one for each listed file, so index k matches
  // between the two lists.
  const bool scanned = info.Scanned.size() == info.FileList.size();
  QList<qsizetype> chosen;
  QList<QByteArray> raws;
  for (qsizetype k = 0; k < stored.files.size(); ++k) {
    StoredFile &file = stored.files[k];
    if (!worthCompressing(file.name)) continue;
    std::optional<QByteArray> raw = readWhole(file.path, scanned ? &info.Scanned[k] : nullptr);
    // A file that no longer matches its scan record refuses the whole pack.
    if (!raw) return refuse(PackOutcome::FileChanged, shown(file.path));
    file.rawSize = raw->size();
    chosen.append(k);
    raws.append(std::move(*raw));
  }
  std::optional<GzipDiskCache> disk;
  if (gzip.onDisk) disk.emplace();
  // Members come back in the order of raws, so members[i] belongs to file chosen[i].
  const QList<QByteArray> members =
      gzipMembers(raws, gzip.threads, gzip.cache, disk ? &*disk : nullptr);
  for (qsizetype i = 0; i < chosen.size(); ++i) {
    StoredFile &file = stored.files[chosen[i]];
    // Strictly smaller only: a member of equal size keeps the file raw. Both branches fill bytes,
    // so the file is not read again at pack time.
    file.gzip = members[i].size() < raws[i].size();
    if (file.gzip) file.name = gzipStoredName(file.name);
    file.bytes = file.gzip ? members[i] : raws[i];
  }
  return std::nullopt;
}
}  // namespace

StoredFiles storedFiles(const QByteArray &pickedFolder, const TFileListInfo &info,
                        NameEncoding names, const GzipOptions &gzip, const ScanHook &hook) {
  if (info.FileList.isEmpty()) return refuse(PackOutcome::NoFiles);
  if (quint64(info.FileList.size()) > kMaxImageFiles) return refuse(PackOutcome::TooManyFiles);
  StoredFiles stored;
  stored.outcome = PackOutcome::Packed;
  stored.gzip = gzip.on;
  stored.files.reserve(info.FileList.size());
  const bool scanned = info.Scanned.size() == info.FileList.size();
  for (qsizetype k = 0; k < info.FileList.size(); ++k) {
    if (hook) hook();
    const QByteArray &path = info.FileList[k];
    std::optional<QByteArray> name = storedName(pickedFolder, path, names);
    if (!name) return refuse(PackOutcome::BadName, shown(path));
    stored.files.append({path, std::move(*name), scanned ? info.Scanned[k].size : -1, {}, false});
  }
  // A negative scan total is counted as 0.
  stored.rawTotal = stored.total = quint64(std::max<qint64>(info.TotalSize, 0));
  if (!gzip.on) return stored;

  if (const std::optional<QString> both = clash(stored.files))
    return refuse(PackOutcome::NameClash, *both);
  const qint64 before = std::max<qint64>(info.TotalSize, 0);
  if (std::optional<StoredFiles> refused = compress(stored, info, gzip)) return *refused;
  // The scan's total, with each file read since at its stored size in place of the scanned one.
  qint64 total = before;
  for (qsizetype k = 0; k < stored.files.size(); ++k) {
    const StoredFile &file = stored.files[k];
    if (!file.bytes) continue;
    // Each read file replaces its scanned size with its stored size. Example: total 1000, a file
    // scanned at 600 stored as 200 gives 600. Without scan records, the size just read is taken as
    // the one the total counted.
    total += file.size() - (scanned ? std::max<qint64>(info.Scanned[k].size, 0) : file.rawSize);
  }
  stored.total = quint64(std::max<qint64>(total, 0));
  return stored;
}
