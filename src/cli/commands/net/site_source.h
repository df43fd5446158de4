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

// What `webup serve` serves: an image file, read once through the strict reader, or a folder
// packed in memory exactly as `webup pack` packs it (same names, same bytes, same refusals) and
// packed again when anything under it changes. A refused pack keeps the image served before it.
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
  std::optional<QString> pack();
  std::optional<QString> read();
  void repack();
  void watch(const TFileListInfo &info);

  QString path_;
  QString shown_;
  QByteArray folderBytes_;
  Options options_;
  bool folder_ = false;
  std::shared_ptr<const ImageSite> site_;
  QFileSystemWatcher watcher_;
  QTimer settle_;
  QString refusedAs_;    // what a pack that works says after a refusal; empty after none
  GzipCache gzipCache_;  // with gzip: a repack compresses only the files whose bytes changed
};
