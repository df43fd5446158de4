/*
 * Reads back the JSON table that an earlier `upgrade --json` run printed, and picks out the
 * devices to upgrade again. earlierResult checks that the document has a "devices" array, turns
 * each element into a BenchRow through rowFrom and the top-level "image" through imageFrom, and
 * splits the host of each row whose done() is false into a HostsFileEntry. Every row stays in the
 * table, finished or not, so that a re-run can print the whole table again.
 */
#include "cli/options/failed_devices.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
// A value that is not an object, or an object without a string "sha256", gives nothing; "version"
// and "counter" are taken only when they have the right JSON type.
std::optional<ImageRecord> imageFrom(const QJsonValue &value) {
  const QJsonObject image = value.toObject();
  if (!image["sha256"].isString()) return std::nullopt;
  ImageRecord record{image["sha256"].toString(), image["bytes"].toInteger(), std::nullopt,
                     std::nullopt};
  if (image["version"].isString()) record.version = image["version"].toString();
  // isDouble is the JSON test for any number; toInteger then reads it as a whole number.
  if (image["counter"].isDouble()) record.counter = image["counter"].toInteger();
  return record;
}

// A missing field takes the Qt default of its type, such as an empty string or 0, so a sparse row
// still reads.
BenchRow rowFrom(const QJsonObject &device) {
  BenchRow row;
  row.host = device["host"].toString();
  row.label = device["label"].toString();
  row.web = device["web"].toString();
  row.result = device["result"].toString();
  row.bytes = device["bytes"].toInteger();
  row.blocks = device["blocks"].toInteger();
  row.seconds = device["seconds"].toDouble();
  row.attempts = device["attempts"].toInt();
  row.reason = device["reason"].toString();
  // "verify" is taken only when it is a non-empty object; a missing "ok" inside it counts as true.
  if (const QJsonObject verify = device["verify"].toObject(); !verify.isEmpty())
    row.verify = ServedVerdict{verify["ok"].toBool(true), verify["files"].toInteger(),
                               verify["problems"].toInteger(), verify["reason"].toString()};
  // A row without an "image" key keeps no image record.
  if (device.contains("image")) row.image = imageFrom(device["image"]);
  return row;
}
}  // namespace

Parsed<EarlierResult> earlierResult(const QByteArray &json, const QString &name) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(json, &error);
  const QJsonValue devices = document.object()["devices"];
  // A parse error and a document without a "devices" array give the same refusal.
  if (error.error != QJsonParseError::NoError || !devices.isArray())
    return Refusal{name + " is not a table that 'webup upgrade --json' printed"};
  EarlierResult earlier;
  earlier.table.image = imageFrom(document.object()["image"]);
  const QJsonArray rows = devices.toArray();
  for (qsizetype i = 0; i < rows.size(); ++i) {
    const BenchRow row = rowFrom(rows[i].toObject());
    earlier.table.rows << row;
    // Finished rows stay in the table but are not run again.
    if (row.done()) continue;
    const Parsed<HostPort> address = splitHostPort(row.host);
    // One failed row whose host does not split refuses the whole table, e.g. "old.json: device 3:
    // ..." for the third row.
    if (!address)
      return Refusal{
          QStringLiteral("%1: device %2: %3").arg(name).arg(i + 1).arg(address.reason())};
    // The line number here is the row's position from 1, not a line of a file.
    earlier.failed << HostsFileEntry{*address, int(i + 1), row.label, row.web};
  }
  return earlier;
}
