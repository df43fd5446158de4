#pragma once

#include <QByteArray>
#include <optional>

// The gzip members of earlier packs, kept in the user's cache folder ($XDG_CACHE_HOME/webup/gzip,
// or ~/.cache/webup/gzip), so that packing an unchanged site again costs a read, not zopfli's
// minutes. An entry is named by the SHA-256 of zopfli's settings and the file's bytes, and is
// never trusted as it is: it is used only when it inflates to those very bytes, else it is made
// again and replaced. Entries are written to a temporary file and renamed, so a pack killed
// midway leaves none half-written; the folder is kept under kMostBytes, the entries used least
// lately going first. A cache that cannot be read or written costs only its speed.
class GzipDiskCache {
 public:
  static constexpr qint64 kMostBytes = 64ll << 20;

  // The folder from the environment; none when neither XDG_CACHE_HOME nor HOME says where.
  GzipDiskCache();

  // The member for these bytes, when one kept inflates to them. Any thread.
  std::optional<QByteArray> find(const QByteArray &raw) const;
  // Keeps the member for these bytes. Any thread.
  void keep(const QByteArray &raw, const QByteArray &member) const;
  // Removes the entries used least lately while the folder holds more than kMostBytes.
  void trim() const;

  // For tests:
  const QByteArray &folder() const { return folder_; }

 private:
  QByteArray entryPath(const QByteArray &raw) const;

  QByteArray folder_;  // empty: no cache
};
