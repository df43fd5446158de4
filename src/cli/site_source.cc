/*
 * Provides the site image, either read from an image file or packed from a folder, and keeps a
 * packed one current. load takes the folder path or the file path according to whether the path
 * was a directory when the object was built. pack scans the folder, re-watches every folder and
 * scanned file, packs, and replaces site_ only when the packed bytes differ, then emits repacked.
 * Watcher signals restart a 200 ms single-shot timer, so a burst of changes leads to one repack,
 * and a refusal found then is emitted as refused.
 */
#include "cli/site_source.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include "cli/image_options.h"
#include "cli/status_text.h"
#include "core/build.h"
#include "core/errors.h"

namespace {
// The folder as `webup pack` takes it, so that the stored names are the same: trimmed, no
// trailing "/" unless it is the root.
QByteArray pickedFolder(const QString &argument) {
  QByteArray folder = normalizeFolder(QFile::encodeName(argument));
  // A one-byte result such as the root "/" is kept whole; anything longer loses its last byte, the
  // trailing separator.
  if (folder.size() > 1) folder.chop(1);
  return folder;
}

// The reasons `webup pack` gives for the same refusals.
QString refusalText(const PackResult &result, const QString &argument, quint32 max) {
  switch (result.outcome) {
    case PackOutcome::NoFiles:
      return "no files to pack under '" + argument + "'";
    case PackOutcome::TooLarge:
      // Both sizes are added so that the reader sees how far over the limit the image is.
      return statusText(result.statusKey()) +
             QStringLiteral(" (the image is %1 bytes, the maximum %2)").arg(result.length).arg(max);
    default:
      return statusText(result.statusKey()) + result.detail;
  }
}
}  // namespace

SiteSource::SiteSource(const QString &path, const Options &options, QObject *parent)
    : QObject(parent), path_(path), options_(options), folder_(QFileInfo(path).isDir()) {
  settle_.setSingleShot(true);
  settle_.setInterval(200);
  connect(&settle_, &QTimer::timeout, this, &SiteSource::repack);
  // Editors save in bursts (write, rename, touch): pack once the folder is quiet again.
  const auto changed = [this] { settle_.start(); };
  // Both signals share one handler that only restarts the timer, so no change packs directly.
  connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, changed);
  connect(&watcher_, &QFileSystemWatcher::fileChanged, this, changed);
}

std::optional<QString> SiteSource::load() { return folder_ ? pack() : read(); }

std::optional<QString> SiteSource::read() {
  try {
    auto site =
        std::make_shared<const ImageSite>(readImageFile(path_), options_.names, options_.start);
    const quint32 length = site->contents().length;
    if (options_.max && length > *options_.max)
      return statusText("lang_SizeBe") + QStringLiteral(" (the image is %1 bytes, the maximum %2)")
                                             .arg(length)
                                             .arg(*options_.max);
    site_ = std::move(site);
    return std::nullopt;
  } catch (const WebupError &error) {
    return error.message();
  }
}

std::optional<QString> SiteSource::pack() {
  const QByteArray folder = pickedFolder(path_);
  // Without a maximum, 0xFFFFFFFF (the largest quint32) is passed, which leaves no effective
  // limit, and it is also the number a refusal would quote.
  const quint32 max = options_.max.value_or(0xFFFFFFFFu);
  try {
    TFileListInfo info;
    ScanFolder(folder, info);
    // Watching comes before packing, so even a refused folder is followed and the edit that mends
    // it triggers another repack.
    watch(info);
    const PackResult result =
        packImage(folder, info, options_.start.value_or(0), max, options_.names);
    if (result.outcome != PackOutcome::Packed) return refusalText(result, path_, max);
    // Identical bytes keep the current site and emit nothing, so a touch or a save without changes
    // stays silent.
    if (site_ && site_->image() == result.image) return std::nullopt;
    site_ = std::make_shared<const ImageSite>(result.image, options_.names, options_.start);
    emit repacked();
    return std::nullopt;
  } catch (const WebupError &error) {
    return error.message();
  }
}

void SiteSource::repack() {
  // A timer-driven pack has no caller to hand its reason to, so the reason is signalled instead.
  if (const std::optional<QString> reason = pack()) emit refused(*reason);
}

void SiteSource::watch(const TFileListInfo &info) {
  // Every folder, for files that come, go or are renamed over; every file, for edits in place.
  QSet<QString> paths{path_};
  for (QDirIterator it(path_, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                       QDirIterator::Subdirectories);
       it.hasNext();)
    paths.insert(it.next());
  for (const QByteArray &file : info.FileList) {
    const QString name = QFile::decodeName(file);
    paths.insert(name);
    paths.insert(QFileInfo(name).path());
  }
  // Every old path is dropped before the new ones are added, so files that have since gone stop
  // being watched.
  const QStringList old = watcher_.files() + watcher_.directories();
  if (!old.isEmpty()) watcher_.removePaths(old);
  watcher_.addPaths(QStringList(paths.begin(), paths.end()));
}

QString SiteSource::budget() const {
  if (!site_) return {};
  const ImageContents &contents = site_->contents();
  const qsizetype files = contents.files.size();
  // For example, one file gives "1 file, " and three give "3 files, ".
  const QString text = QStringLiteral("%1 %2, ").arg(files).arg(files == 1 ? "file" : "files");
  if (!options_.max) return text + QStringLiteral("%1 bytes").arg(contents.length);
  return text +
         QStringLiteral("%1 of %2 bytes (%3%)")
             .arg(contents.length)
             .arg(*options_.max)
             .arg(*options_.max ? 100.0 * contents.length / *options_.max : 100.0, 0, 'f', 1);
}
