/*
 * Writes the dry-run plan as aligned text or as one JSON line, and words pack refusals, size
 * overruns and gzip savings. Text totals use a label padded to twelve columns and a value
 * right-aligned in ten. Several rows drop their newline so that a parenthesized note can follow on
 * the same row. Compressed-file counts come from summing each file's gzip flag as 0 or 1.
 */
#include "cli/text/pack_plan_text.h"

#include "cli/text/numbers.h"
#include "cli/text/output_text.h"
#include "cli/text/shown_text.h"
#include "cli/text/status_text.h"
#include "core/build.h"

namespace {
QString total(const QString &label, quint64 value) {
  // A negative width left-aligns the label in 12 columns, and the value is right-aligned in 10:
  // total("names", 40) gives "names" padded to 12, then 40 padded to 10, then a newline.
  return QStringLiteral("%1%2\n").arg(label, -12).arg(value, 10);
}
}  // namespace

void printPlan(const ImagePlan &plan, quint32 max, NameEncoding names, QTextStream &out) {
  qsizetype compressed = 0;
  for (const PlannedFile &file : plan.files) {
    // fileRow ends in a newline; chopped(1) removes it so the gzip note lands on the same row
    // before a fresh newline.
    out << fileRow(file.dataAddr, file.size, shownName(file.name, names)).chopped(1)
        << gzipNote(file.gzip, file.rawSize) << '\n';
    // The bool adds as 0 or 1, counting the compressed files.
    compressed += file.gzip;
  }
  out << '\n'
      << total("header", ImagePlan::header) << total("names", plan.names).chopped(1) << "  ("
      << plan.files.size() << " files)\n"
      << total("contents", plan.contents).chopped(1)
      << (plan.gzip ? "  (" + gzipSavedText(compressed, plan.rawContents, plan.contents) + ")"
                    : QString())
      << '\n'
      << total("filler", plan.filler) << total("directory", plan.directory)
      << total("length", plan.length) << total("maximum", max)
      << (plan.length <= max ? total("room left", max - plan.length)
                             : total("over by", plan.length - max));
}

void printPlanJson(const ImagePlan &plan, quint32 max, NameEncoding names, QTextStream &out) {
  // Each difference is taken only in the direction that cannot go below zero in unsigned
  // arithmetic; at most one of the two is nonzero, and both are 0 when the plan fills max exactly.
  const quint64 room = plan.length <= max ? max - plan.length : 0;
  const quint64 over = plan.length > max ? plan.length - max : 0;
  JsonArray files;
  for (const PlannedFile &file : plan.files) {
    JsonObject row = jsonFile(file.name, names, file.nameAddr, file.dataAddr, file.size);
    // rawSize and gzip appear per file only when the plan compresses, so a plain plan's rows keep
    // four or five fields.
    if (plan.gzip) row.number("rawSize", file.rawSize).boolean("gzip", file.gzip);
    files.add(row);
  }
  // Without gzip this object stays empty and append adds nothing; with gzip its two fields sit
  // between directory and files.
  JsonObject gzip;
  if (plan.gzip)
    gzip.number("rawContents", plan.rawContents).number("saved", plan.rawContents - plan.contents);
  out << JsonObject()
             .number("start", plan.start)
             .number("length", plan.length)
             .number("max", max)
             .number("room", room)
             .number("over", over)
             .number("header", ImagePlan::header)
             .number("names", plan.names)
             .number("contents", plan.contents)
             .number("filler", plan.filler)
             .number("directory", plan.directory)
             .append(gzip)
             .array("files", files)
             .text()
      << '\n';
}

QString packRefusalText(PackOutcome outcome, const QString &detail, const QString &folder) {
  switch (outcome) {
    case PackOutcome::NoFiles:
      return "no files to pack under '" + folder + "'";
    case PackOutcome::NameClash:
      return "with --gzip, " + detail +
             " would both be stored as the second: rename one, or leave one out with --exclude";
    case PackOutcome::ManifestName:
      return "with --manifest, " + detail +
             " would be stored as /webimg.json, the manifest's own name: rename it, or leave it "
             "out with --exclude '/webimg.json'";
    // The window's words, as its status panel says them.
    case PackOutcome::TooLarge:
      return statusText("lang_SizeBe") + detail;
    case PackOutcome::TooManyFiles:
      return statusText("lang_TooManyFiles") + detail;
    case PackOutcome::NamesTooLong:
      return statusText("lang_NamesTooLong") + detail;
    case PackOutcome::ImageTooLong:
      return statusText("lang_ImageTooLong") + detail;
    case PackOutcome::FileChanged:
      return statusText("lang_FileChanged") + detail;
    case PackOutcome::BadName:
      return statusText("lang_BadName") + detail;
    // Packed, like any value not named here, falls through and returns detail unchanged.
    case PackOutcome::Packed:  // no refusal
      break;
  }
  return detail;
}

QString tooLargeText(quint64 length, quint32 max) {
  // Expects length above max: 704 and 256 give "image is 704 bytes: 448 over --max 100 (256
  // bytes)", with max in uppercase hex.
  return QStringLiteral("image is %1: %2 over --max %3 (%4)")
      .arg(counted(qint64(length), "byte"), grouped(qint64(length - max)),
           QString::number(max, 16).toUpper(), counted(max, "byte"));
}

QString gzipNote(bool gzip, quint64 rawSize) {
  return gzip ? "  (gzip of " + counted(rawSize, "byte") + ")" : QString();
}

QString storedSizeText(const StoredFile &file) {
  if (!file.gzip) return counted(file.size(), "byte");
  return grouped(file.size()) + " of " + counted(file.rawSize, "byte");
}

QString gzipSavedText(qsizetype compressed, quint64 rawSize, quint64 storedSize) {
  // Expects rawSize at least storedSize; a zero rawSize shows 0.0% instead of dividing by zero.
  // For example, 2340 raw and 812 stored give 1,528 bytes saved and 65.3%.
  const quint64 saved = rawSize - storedSize;
  return QStringLiteral("%1 compressed, %2 saved (%3%)")
      .arg(counted(compressed, "file"), counted(saved, "byte"))
      .arg(rawSize ? 100.0 * double(saved) / double(rawSize) : 0.0, 0, 'f', 1);
}

QString gzipSavedText(const StoredFiles &stored) {
  qsizetype compressed = 0;
  for (const StoredFile &file : stored.files) compressed += file.gzip;
  return gzipSavedText(compressed, stored.rawTotal, stored.total);
}
