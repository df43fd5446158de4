#pragma once

// Which files a pack stores gzip-compressed, and the compressing of many files at once.

#include <QByteArray>
#include <QHash>
#include <QList>

class GzipDiskCache;

// Whether a file of this stored name is worth storing as NAME.gz: its type, as the device kit
// names it, is one a browser renders and decompresses cheaply (HTML, CSS, JavaScript, JSON,
// XML, SVG, plain text, WebAssembly, icons). Types that are compressed already (PNG, JPEG, GIF,
// WOFF, WOFF2) and names the kit gives no type stay raw: an octet-stream is a download, often
// fetched by a program that would keep the gzip bytes.
bool worthCompressing(const QByteArray &name);

// The gzip members of files met before, by the SHA-256 of their bytes: a file whose bytes are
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
