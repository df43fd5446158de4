#pragma once

// Which files a pack stores gzip-compressed, and the compressing of many files at once.

#include <QByteArray>
#include <QHash>
#include <QList>

class GzipDiskCache;

// Whether a file of this stored name is worth storing as NAME.gz: the device kit's rule
// (webimg_compressed), by which a device answers NAME from NAME.gz too.
bool worthCompressing(const QByteArray &name);

// The gzip members of files met before, by the SHA-256 of their bytes (Qt's: the window packs
// with a cache too, and loads no libsodium; no image holds these keys): a file whose bytes are
// the same compresses to the same member, whatever its name or time stamps say. Each round keeps
// only what that round used, so a long session holds no more than one site's members.
class GzipCache {
 public:
  const QByteArray *find(const QByteArray &key) const;
  void keep(const QByteArray &key, const QByteArray &member);
  void endRound();  // forget what the round just ended did not use
  void countCompressed(qsizetype count) { compressed_ += count; }
  // For tests:
  qsizetype compressed() const { return compressed_; }  // members made, not found, so far

 private:
  QHash<QByteArray, QByteArray> members_, used_;
  qsizetype compressed_ = 0;
};

// Each file's gzip member, in the order given, compressed on `threads` threads (0: one per
// core the process may use). The members are the same bytes whatever the number of threads.
// A disk cache, when given, is asked for each member the memory cache did not hold, and keeps
// each one made.
QList<QByteArray> gzipMembers(const QList<QByteArray> &files, unsigned threads = 0,
                              GzipCache *cache = nullptr, const GzipDiskCache *disk = nullptr);
