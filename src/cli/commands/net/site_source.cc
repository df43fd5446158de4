#include "cli/commands/net/site_source.h"

#include <QFile>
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
    : QObject(parent), path_(path), options_(options) {}

SiteSource::SiteSource(const QByteArray &folder, const QString &shown, const Options &options,
                       QObject *parent)
    : QObject(parent),
      path_(QFile::decodeName(folder)),
      shown_(shown),
      folderBytes_(folder),
      options_(options),
      folder_(true) {
  settle_.setSingleShot(true);
  settle_.setInterval(200);
  connect(&settle_, &QTimer::timeout, this, &SiteSource::repack);
  // Editors save in bursts (write, rename, touch): pack once the folder is quiet again.
  const auto changed = [this] { settle_.start(); };
  connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, changed);
  connect(&watcher_, &QFileSystemWatcher::fileChanged, this, changed);
}

std::optional<QString> SiteSource::load() { return folder_ ? pack() : read(); }

std::optional<QString> SiteSource::read() {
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
    if (options_.max && length > *options_.max) return tooLargeText(length, *options_.max);
    site_ = std::move(site);
    return std::nullopt;
  } catch (const WebupError &error) {
    return error.message();
  }
}

std::optional<QString> SiteSource::pack() {
  const quint32 max = options_.max.value_or(0xFFFFFFFFu);
  try {
    TFileListInfo info;
    ScanFolder(folderBytes_, info);
    leaveOutMatching(info, folderBytes_, options_.excludes);
    watch(info);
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
  if (const std::optional<QString> reason = pack()) emit refused(*reason);
}

void SiteSource::watch(const TFileListInfo &info) {
  // Every folder the scan entered, for files that come, go or are renamed over; every file, for
  // edits in place.
  QSet<QString> paths;
  for (const QByteArray &folder : info.Folders)
    paths.insert(QFile::decodeName(folder.size() > 1 ? folder.chopped(1) : folder));
  for (const QByteArray &file : info.FileList) paths.insert(QFile::decodeName(file));
  const QStringList old = watcher_.files() + watcher_.directories();
  if (!old.isEmpty()) watcher_.removePaths(old);
  watcher_.addPaths(QStringList(paths.begin(), paths.end()));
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
