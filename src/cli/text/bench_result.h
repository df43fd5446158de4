#pragma once

// The result of an upgrade of many devices as `upgrade --json` prints it and `--only-failed`
// reads it back: which image it is for, and a row for every device of the bench.

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

#include "cli/text/json_writer.h"
#include "core/served_check.h"

// An image as a result names it: enough to tell it from any other.
struct ImageRecord {
  QString sha256;  // of every byte sent, in lowercase hexadecimal
  qint64 bytes = 0;
  std::optional<QString> version;  // the one its manifest names
  std::optional<qint64> counter;   // its manifest's counter, once images carry one
  bool sameImage(const ImageRecord &other) const { return sha256 == other.sha256; }
  // "version 1.4.2, 12,345 bytes, SHA-256 3f2a..." for a message.
  QString described() const;
};
ImageRecord imageRecord(const QByteArray &image, const std::optional<QString> &version);
JsonObject imageJson(const ImageRecord &image);

struct BenchRow {
  QString host;
  QString label;
  QString web;     // a hosts line's web server, so that --only-failed finds it again
  QString result;  // the table's word
  qint64 bytes = 0;
  qint64 blocks = 0;
  double seconds = 0;
  int attempts = 0;
  std::optional<ServedVerdict> verify;  // --then-verify, of a device that took the image
  QString reason;                       // the line a person reads
  // A row carried over from an earlier table that was for another image, or for one it did not
  // name: that image (none when unknown). Unset for a row of this table's image.
  std::optional<std::optional<ImageRecord>> image;

  bool done() const {
    return result == "current" || (result == "complete" && (!verify || verify->ok));
  }
};

struct BenchTable {
  std::optional<ImageRecord> image;  // none in a table an older webup printed
  QList<BenchRow> rows;
};

// One line of JSON. The counts are of every row; `verify` and `current` are there when
// `verifying` or `skipping` or a row has one.
QString benchJson(const BenchTable &table, bool skipping, bool verifying);

// The whole bench after a re-run: the rows of `earlier` (the table --only-failed named, or none)
// with each of `rows` in the place `earlierRow` gives it (-1: after them), for `image`. An
// earlier row left as it was keeps the image it is for when that is not `image`.
BenchTable wholeBench(const BenchTable *earlier, const QList<qsizetype> &earlierRow,
                      const std::optional<ImageRecord> &image, const QList<BenchRow> &rows);
