#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>
#include <memory>
#include <optional>

#include "core/image_site.h"
#include "core/manifest_writer.h"
#include "core/precompress.h"
#include "core/scan.h"

// What `webup serve` serves: an image file, read through the strict reader, or a folder packed
// in memory exactly as `webup pack` packs it (same names, same bytes, same refusals). Either is
// read or packed again once it has changed and then stayed quiet for the settle time, as a
// build writes it; a folder that goes away (`rm -rf dist` before a build) is watched for until
// it comes back. A refused pack keeps the image served before it.
class SiteSource : public QObject {
  Q_OBJECT
 public:
  struct Options {
    std::optional<quint32> start;  // the folder is packed at 0 without it
    std::optional<quint32> max;    // no limit without it
    NameEncoding names = NameEncoding::Gbk;
    QList<QByteArray> excludes{};  // a folder's files left out by name, as `pack --exclude` does
    bool dump = false;             // the image file is a dump: the image at its front is served
    bool gzip = false;             // a folder's text files stored as NAME.gz, as `pack --gzip`
    std::optional<ManifestFields> manifest{};  // a folder packed with one, as `pack --manifest`
    int settleMs = 300;  // how long it must stay quiet after a change before it is packed again
  };
  // An image file.
  SiteSource(const QString &path, const Options &options, QObject *parent = nullptr);
  // A folder as `webup pack` takes it (see folderFrom), and as the user typed it.
  SiteSource(const QByteArray &folder, const QString &shown, const Options &options,
             QObject *parent = nullptr);

  bool isFolder() const { return folder_; }
  // The first read or pack; the reason when there is nothing to serve.
  std::optional<QString> load();
  std::shared_ptr<const ImageSite> site() const { return site_; }
  // "6 files, 704 of 133120 bytes (0.5%)": how much of the device's room the image takes.
  QString budget() const;

  // For tests: how long the folder must stay quiet after a change before it is packed again.
  void setSettleTime(int milliseconds) { settle_.setInterval(milliseconds); }
  // For tests: how many files were compressed, rather than found unchanged, so far.
  qsizetype filesCompressed() const { return gzipCache_.compressed(); }

 signals:
  // A new image is served, or the folder packs again after a refusal (the image may be the one
  // served before it: the refusal was the last word). againAs: "fits again" after a refusal
  // for --max, "packs again" after any other, empty when there was none.
  void repacked(const QString &againAs);
  void refused(const QString &reason);  // a new pack was refused; the previous image stays

 private:
  // What a look at the folder or the file finds: when two looks a settle time apart find the
  // same, it is quiet. Files and folders not yet watched (a build's new ones) are seen too.
  struct Look {
    bool there = false;
    QList<QByteArray> files, folders;
    QList<ScannedFile> scanned;
    bool operator==(const Look &) const = default;
  };
  std::optional<QString> pack();
  std::optional<QString> read();
  void startWatching();
  void settled();
  void repack();
  QString shownName() const;
  Look look(TFileListInfo *info = nullptr);  // watches what it finds
  void watch(const TFileListInfo &info);

  QString path_;
  QString shown_;
  QByteArray folderBytes_;
  Options options_;
  bool folder_ = false;
  std::shared_ptr<const ImageSite> site_;
  QFileSystemWatcher watcher_;
  QTimer settle_;
  Look seen_;              // the last look
  Look packed_;            // the look the last pack or read took
  bool goneSaid_ = false;  // the folder or file is missing, and it has been said
  QString refusedAs_;      // what a pack that works says after a refusal; empty after none
  GzipCache gzipCache_;    // with gzip: a repack compresses only the files whose bytes changed
};
