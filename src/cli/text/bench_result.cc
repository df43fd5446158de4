/*
 * Builds image records, turns a bench table into the single JSON line, and merges a re-run's rows
 * into an earlier table. benchJson writes a row's optional columns for every row or for none,
 * decided from all rows, and counts the rows as it goes.
 */
#include "cli/text/bench_result.h"

#include <QCryptographicHash>
#include <algorithm>

#include "cli/text/numbers.h"

QString ImageRecord::described() const {
  return (version ? "version " + *version + ", " : QString("no version, ")) +
         counted(bytes, "byte") + ", SHA-256 " + sha256;
}

ImageRecord imageRecord(const QByteArray &image, const std::optional<QString> &version) {
  // toHex gives lowercase hexadecimal; the counter is left unset.
  return {QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex()),
          image.size(), version, std::nullopt};
}

JsonObject imageJson(const ImageRecord &image) {
  return JsonObject()
      .string("sha256", image.sha256)
      .number("bytes", image.bytes)
      .stringOrNull("version", image.version)
      .number("counter", image.counter);
}

namespace {
JsonObject verdictJson(const ServedVerdict &v) {
  return JsonObject()
      .boolean("ok", v.ok)
      .number("files", v.files)
      .number("problems", v.problems)
      .string("reason", v.line);
}

std::optional<QString> orNull(const QString &text) {
  // An empty text becomes null in the JSON.
  return text.isEmpty() ? std::nullopt : std::optional(text);
}
}  // namespace

QString benchJson(const BenchTable &table, bool skipping, bool verifying) {
  const QList<BenchRow> &rows = table.rows;
  const auto any = [&rows](auto has) { return std::any_of(rows.begin(), rows.end(), has); };
  const bool labels = any([](const BenchRow &r) { return !r.label.isEmpty(); });
  const bool webs = any([](const BenchRow &r) { return !r.web.isEmpty(); });
  // A row holding a verdict forces the column, so that verdict is never dropped.
  verifying = verifying || any([](const BenchRow &r) { return bool(r.verify); });
  skipping = skipping || any([](const BenchRow &r) { return r.result == "current"; });
  JsonArray items;
  qsizetype complete = 0, verified = 0, current = 0, done = 0;
  for (const BenchRow &r : rows) {
    JsonObject item;
    item.string("host", r.host);
    if (labels) item.stringOrNull("label", orNull(r.label));
    if (webs) item.stringOrNull("web", orNull(r.web));
    item.string("result", r.result)
        .number("bytes", r.bytes)
        .number("blocks", r.blocks)
        .number("seconds", r.seconds)
        .number("attempts", r.attempts);
    if (verifying)
      item.objectOrNull("verify", r.verify ? std::optional(verdictJson(*r.verify)) : std::nullopt);
    item.string("reason", r.reason);
    if (r.image)
      item.objectOrNull("image", *r.image ? std::optional(imageJson(**r.image)) : std::nullopt);
    items.add(item);
    complete += r.result == "complete";
    verified += r.verify && r.verify->ok;
    current += r.result == "current";
    done += r.done();
  }
  JsonObject json;
  json.objectOrNull("image", table.image ? std::optional(imageJson(*table.image)) : std::nullopt);
  json.array("devices", items).number("complete", complete);
  if (verifying) json.number("verified", verified);
  if (skipping) json.number("current", current);
  // Rows not done count as failed: with 5 rows of which 3 are current or complete, and verified ok
  // or not verified, "failed" is 2.
  return json.number("failed", rows.size() - done).text();
}

BenchTable wholeBench(const BenchTable *earlier, const QList<qsizetype> &earlierRow,
                      const std::optional<ImageRecord> &image, const QList<BenchRow> &rows) {
  BenchTable whole{image, earlier ? earlier->rows : QList<BenchRow>()};
  for (BenchRow &row : whole.rows) {
    // earlier is not null here, because without it whole.rows is empty and this loop never runs.
    const std::optional<ImageRecord> its = row.image ? *row.image : earlier->image;
    // Rows count as the same image only when both records are known and their SHA-256 match; such
    // a row is reset to count as this table's image.
    const bool same = its && image && its->sameImage(*image);
    if (same)
      row.image.reset();
    else
      row.image.emplace(its);
  }
  for (qsizetype i = 0; i < rows.size(); ++i) {
    // A missing entry reads as -1, and an index out of range also appends: with earlierRow {2,
    // -1}, rows[0] replaces row 2 and rows[1] goes at the end.
    const qsizetype at = earlierRow.value(i, -1);
    if (at >= 0 && at < whole.rows.size())
      whole.rows[at] = rows[i];
    else
      whole.rows << rows[i];
  }
  return whole;
}
