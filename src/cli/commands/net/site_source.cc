#include "cli/commands/net/site_source.h"

#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <utility>

#include "cli/options/image_options.h"
#include "cli/text/numbers.h"
#include "cli/text/pack_plan_text.h"
#include "core/build.h"
#include "core/errors.h"
#include "core/exclude.h"
#include "core/image_dump.h"
#include "core/stored_files.h"

namespace {
// The reasons `webup pack` gives for the same refusals (its first line, for one too long).
QString refusalText(const PackResult &result, const QString &folder, quint32 max) {
  if (result.outcome == PackOutcome::TooLarge) return tooLargeText(result.length, max);
  return packRefusalText(result.outcome, result.detail, folder);
}
}  // namespace

SiteSource::SiteSource(const QString &path, const Options &options, QObject *parent)
    : QObject(parent), path_(path), options_(options) {
  startWatching();
}

SiteSource::SiteSource(const QByteArray &folder, const QString &shown, const Options &options,
                       QObject *parent)
    : QObject(parent),
      path_(QFile::decodeName(folder)),
      shown_(shown),
      folderBytes_(folder),
      options_(options),
      folder_(true) {
  startWatching();
}

void SiteSource::startWatching() {
  settle_.setSingleShot(true);
  settle_.setInterval(options_.settleMs);
  connect(&settle_, &QTimer::timeout, this, &SiteSource::settled);
  // Editors save in bursts (write, rename, touch), builds empty the folder and then write it:
  // pack once it is quiet again.
  const auto changed = [this] { settle_.start(); };
  connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, changed);
  connect(&watcher_, &QFileSystemWatcher::fileChanged, this, changed);
}

std::optional<QString> SiteSource::load() { return folder_ ? pack() : read(); }

std::optional<QString> SiteSource::read() {
  seen_ = packed_ = look();
  try {
    QByteArray bytes = readImageFile(path_);
    std::optional<quint32> start = options_.start;
    if (options_.dump) {
      const DumpSplit split = splitDump(bytes, start);
      bytes.truncate(split.imageLength);
      start = split.start;
    } else {
      readImageOrDumpHint(bytes, start, options_.names);  // its refusal says when to add --dump
    }
    auto site = std::make_shared<const ImageSite>(bytes, options_.names, start);
    const quint32 length = site->contents().length;
    if (options_.max && length > *options_.max) {
      if (site_) refusedAs_ = "fits again";
      return tooLargeText(length, *options_.max);
    }
    const QString againAs = std::exchange(refusedAs_, {});
    const bool same = site_ && site_->image() == site->image();
    const bool first = !site_;
    if (!same) site_ = std::move(site);
    if (!first && (!same || !againAs.isEmpty())) emit repacked(againAs);
    return std::nullopt;
  } catch (const WebupError &error) {
    if (site_) refusedAs_ = "reads again";
    return error.message();
  }
}

std::optional<QString> SiteSource::pack() {
  const quint32 max = options_.max.value_or(0xFFFFFFFFu);
  try {
    TFileListInfo info;
    seen_ = packed_ = look(&info);
    leaveOutMatching(info, folderBytes_, options_.excludes);
    StoredFiles stored =
        storedFiles(folderBytes_, info, options_.names, {options_.gzip, 0, &gzipCache_});
    if (options_.manifest)
      stored =
          withManifest(std::move(stored), info, options_.start.value_or(0), *options_.manifest);
    const PackResult result = packStored(stored, info, options_.start.value_or(0), max);
    if (result.outcome != PackOutcome::Packed) {
      if (site_)
        refusedAs_ = result.outcome == PackOutcome::TooLarge ? "fits again" : "packs again";
      return refusalText(result, shown_, max);
    }
    const QString againAs = std::exchange(refusedAs_, {});
    if (site_ && site_->image() == result.image) {
      if (!againAs.isEmpty()) emit repacked(againAs);
      return std::nullopt;
    }
    site_ = std::make_shared<const ImageSite>(result.image, options_.names, options_.start);
    emit repacked(againAs);
    return std::nullopt;
  } catch (const WebupError &error) {
    if (site_) refusedAs_ = "packs again";
    return error.message();
  }
}

void SiteSource::repack() {
  if (const std::optional<QString> reason = load()) emit refused(*reason);
}

// Quiet is two looks a settle time apart that find the same: a build's new folders are not
// watched yet, and a file being written slowly says nothing to the watcher.
void SiteSource::settled() {
  Look now;
  try {
    now = look();
  } catch (const WebupError &) {
    repack();  // says why
    return;
  }
  if (!now.there) {
    seen_ = now;
    if (!std::exchange(goneSaid_, true))
      emit refused((folder_ ? "the folder " : "the image ") + shownName() + " is gone; it is " +
                   (folder_ ? "packed" : "read") + " again when it comes back");
    if (site_) refusedAs_ = "is back";
    return;
  }
  goneSaid_ = false;
  if (now != seen_) {
    seen_ = now;
    settle_.start();
    return;
  }
  if (now != packed_) repack();
}

SiteSource::Look SiteSource::look(TFileListInfo *info) {
  Look seen;
  struct stat st {};
  const QByteArray path = folder_ ? folderBytes_ : QFile::encodeName(path_);
  seen.there = ::stat(path.constData(), &st) == 0 && (S_ISDIR(st.st_mode) == folder_);
  TFileListInfo scan;
  if (folder_ && seen.there) ScanFolder(folderBytes_, scan);
  if (!folder_ && seen.there) {
    scan.FileList = {path};
    scan.Scanned = {scannedFile(st)};
  }
  seen.files = scan.FileList;
  seen.folders = scan.Folders;
  seen.scanned = scan.Scanned;
  watch(scan);
  if (info) *info = std::move(scan);
  return seen;
}

QString SiteSource::shownName() const { return folder_ ? shown_ : path_; }

void SiteSource::watch(const TFileListInfo &info) {
  // Every folder the scan entered, for files that come, go or are renamed over; every file, for
  // edits in place; and the folder that holds the one served, for it to come back after it has
  // been removed or renamed over.
  QSet<QString> paths;
  for (const QByteArray &folder : info.Folders)
    paths.insert(QFile::decodeName(folder.size() > 1 ? folder.chopped(1) : folder));
  for (const QByteArray &file : info.FileList) paths.insert(QFile::decodeName(file));
  QByteArray served = folder_ ? folderBytes_ : QFile::encodeName(path_);
  while (served.size() > 1 && served.endsWith('/')) served.chop(1);
  const qsizetype slash = served.lastIndexOf('/');
  paths.insert(slash < 0 ? QStringLiteral(".") : QFile::decodeName(served.left(qMax(slash, 1))));
  // Only what changed, so that nothing goes unwatched in between; only what is there, since a
  // path that has gone since the scan would make the watcher complain.
  const QStringList watched = watcher_.files() + watcher_.directories();
  QStringList gone, added;
  for (const QString &path : watched)
    if (!paths.contains(path) || !QFileInfo::exists(path)) gone << path;
  for (const QString &path : paths)
    if (!watched.contains(path) && QFileInfo::exists(path)) added << path;
  if (!gone.isEmpty()) watcher_.removePaths(gone);
  if (!added.isEmpty()) watcher_.addPaths(added);
}

QString SiteSource::budget() const {
  if (!site_) return {};
  const ImageContents &contents = site_->contents();
  const qsizetype files = contents.files.size();
  const QString text = counted(files, "file") + ", ";
  if (!options_.max) return text + counted(contents.length, "byte");
  return text +
         QStringLiteral("%1 of %2 bytes (%3%)")
             .arg(grouped(contents.length), grouped(*options_.max))
             .arg(*options_.max ? 100.0 * contents.length / *options_.max : 100.0, 0, 'f', 1);
}
