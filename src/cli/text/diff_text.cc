#include "cli/text/diff_text.h"

#include "cli/text/json_writer.h"
#include "cli/text/numbers.h"
#include "cli/text/shown_text.h"
#include "core/gzip_form.h"
#include "core/hex.h"

namespace {
// "1 byte", "5,030 bytes": the unit follows the last number.
QString unit(qint64 last) { return last == 1 ? " byte" : " bytes"; }

// One number when both are the same, "before -> after" when not; `word` shows each number.
QString beforeAfter(qint64 before, qint64 after, QString (*word)(qint64)) {
  return (before == after ? word(after) : word(before) + " -> " + word(after)) + unit(after);
}

// What a side's manifest says of its version, or compatible string; nothing to read for a side
// without one, or one whose first line does not read.
std::optional<QString> stated(const std::optional<ImageManifest> &manifest,
                              QByteArray ImageManifest::*field) {
  if (!manifest || !manifest->readable) return std::nullopt;
  return QString::fromLatin1((*manifest).*field);
}

QString statedText(const std::optional<ImageManifest> &manifest, QByteArray ImageManifest::*field) {
  if (!manifest) return "no manifest";
  if (!manifest->readable) return "a manifest that does not read";
  const QString text = *stated(manifest, field);
  return text.isEmpty() ? QString("not given") : escapedText(text);
}

bool holdsManifest(const ImageDiff &diff) { return diff.manifestBefore || diff.manifestAfter; }

// "version: 1.4.1 -> 1.4.2", one version when it did not change; then a line for compatible,
// when that changed.
QString manifestLines(const ImageDiff &diff) {
  const auto line = [&](const QString &label, QByteArray ImageManifest::*field) {
    const QString before = statedText(diff.manifestBefore, field);
    const QString after = statedText(diff.manifestAfter, field);
    return label + ": " + (before == after ? after : before + " -> " + after) + '\n';
  };
  QString lines = line("version", &ImageManifest::version);
  if (stated(diff.manifestBefore, &ImageManifest::compatible) !=
      stated(diff.manifestAfter, &ImageManifest::compatible))
    lines += line("compatible", &ImageManifest::compatible);
  return lines;
}

QString room(qint64 left) { return left < 0 ? "over by " + grouped(-left) : grouped(left); }

qint64 roomUnder(quint32 max, quint32 length) { return qint64(max) - qint64(length); }

QString sizesLine(const ImageDiff &diff, const std::optional<quint32> &max) {
  QString line = "image: " + beforeAfter(diff.lengthBefore, diff.lengthAfter, grouped);
  if (max)
    line +=
        QStringLiteral("; room under --max %1 (%2): ")
            .arg(QString::number(*max, 16).toUpper(), counted(*max, "byte")) +
        beforeAfter(roomUnder(*max, diff.lengthBefore), roomUnder(*max, diff.lengthAfter), room);
  return line;
}

JsonObject jsonSide(quint32 start, quint32 length, const std::optional<quint32> &max) {
  std::optional<qint64> room;
  if (max) room = roomUnder(*max, length);
  return JsonObject().number("start", start).number("length", length).number("room", room);
}

// Where either image holds a manifest, what each states: null where it states nothing.
JsonObject jsonManifest(const ImageDiff &diff, const std::optional<ImageManifest> &manifest) {
  JsonObject json;
  if (!holdsManifest(diff)) return json;
  return json.stringOrNull("version", stated(manifest, &ImageManifest::version))
      .stringOrNull("compatible", stated(manifest, &ImageManifest::compatible));
}

JsonArray jsonFiles(const QList<DiffFile> &files, NameEncoding names) {
  JsonArray items;
  for (const DiffFile &file : files) {
    JsonObject item;
    item.string("name", displayName(file.name, names)).number("size", file.size);
    // As for a change: only where it is stored gzip, so that other files read as they did.
    if (file.gzip)
      item.boolean("gzip", true)
          .string("storedName", displayName(gzipStoredName(file.name), names));
    items.add(item);
  }
  return items;
}

// Where either side is stored gzip: the forms, the contents' sizes and whether they are the
// same; null where a side does not inflate, with "notInflated" saying why.
JsonObject jsonGzipChange(const DiffChange &change) {
  const bool compared = change.notInflated.isEmpty();
  JsonObject item;
  item.boolean("gzipBefore", change.gzipBefore)
      .boolean("gzipAfter", change.gzipAfter)
      .number("contentSizeBefore", change.contentBefore)
      .number("contentSizeAfter", change.contentAfter)
      .boolean("sameContent", compared ? std::optional<bool>(change.sameContent) : std::nullopt);
  if (!compared) item.string("notInflated", change.notInflated);
  return item;
}

JsonArray jsonChanges(const QList<DiffChange> &changes, NameEncoding names) {
  JsonArray items;
  for (const DiffChange &change : changes) {
    JsonObject item;
    item.string("name", displayName(change.name, names))
        .number("sizeBefore", change.sizeBefore)
        .number("sizeAfter", change.sizeAfter);
    const bool offset = !change.gzip() || (change.notInflated.isEmpty() && !change.sameContent);
    item.number("firstDifference",
                offset ? std::optional<quint32>(change.firstDifference) : std::nullopt);
    if (change.gzip()) item.append(jsonGzipChange(change));
    items.add(item);
  }
  return items;
}

// "/app.js (1,234 bytes)", or "/app.js (stored gzip as /app.js.gz, 1,234 bytes)": by the name a
// browser asks for, as a change is named, with the form it is stored in.
QString fileText(const DiffFile &file, NameEncoding names) {
  const QString stored =
      file.gzip ? "stored gzip as " + shownName(gzipStoredName(file.name), names) + ", "
                : QString();
  return shownName(file.name, names) + " (" + stored + counted(file.size, "byte") + ")";
}

// "now stored gzip, 5,678 -> 1,234 bytes, same content": a change where either side is stored
// gzip, its sizes as stored, then what became of the content.
QString gzipChange(const DiffChange &change) {
  QString line = change.gzipBefore == change.gzipAfter
                     ? QString("stored gzip, ")
                     : QString(change.gzipAfter ? "now stored gzip, " : "now stored raw, ");
  line += beforeAfter(change.sizeBefore, change.sizeAfter, grouped) + ", ";
  if (!change.notInflated.isEmpty()) return line + "content not compared: " + change.notInflated;
  if (change.sameContent) return line + "same content";
  return line + "content " + beforeAfter(*change.contentBefore, *change.contentAfter, grouped) +
         ", first difference at offset " + grouped(change.firstDifference);
}
}  // namespace

void printDiff(const ImageDiff &diff, const DiffShown &shown, QTextStream &out) {
  if (diff.same()) {
    out << escapedText(shown.before) << " and " << escapedText(shown.after) << " hold the same "
        << grouped(diff.unchanged) << (diff.unchanged == 1 ? " file; " : " files; ")
        << (holdsManifest(diff) ? manifestLines(diff).chopped(1) + "; " : QString())
        << sizesLine(diff, shown.max) << '\n';
    return;
  }
  if (holdsManifest(diff)) out << manifestLines(diff);
  if (!diff.sameStart())
    out << "start    " << hexAddress(diff.startBefore) << " -> " << hexAddress(diff.startAfter)
        << ": every address in the image differs; a device built for one cannot use the other\n";
  for (const DiffFile &file : diff.added) out << "added    " << fileText(file, shown.names) << '\n';
  for (const DiffFile &file : diff.removed)
    out << "removed  " << fileText(file, shown.names) << '\n';
  for (const DiffChange &change : diff.changed) {
    out << "changed  " << shownName(change.name, shown.names) << ": ";
    if (change.gzip())
      out << gzipChange(change) << '\n';
    else
      out << beforeAfter(change.sizeBefore, change.sizeAfter, grouped)
          << ", first difference at offset " << grouped(change.firstDifference) << '\n';
  }
  out << sizesLine(diff, shown.max) << '\n';
}

void printDiffJson(const ImageDiff &diff, const DiffShown &shown, QTextStream &out) {
  out << JsonObject()
             .boolean("same", diff.same())
             .object("before", jsonSide(diff.startBefore, diff.lengthBefore, shown.max)
                                   .append(jsonManifest(diff, diff.manifestBefore)))
             .object("after", jsonSide(diff.startAfter, diff.lengthAfter, shown.max)
                                  .append(jsonManifest(diff, diff.manifestAfter)))
             .array("added", jsonFiles(diff.added, shown.names))
             .array("removed", jsonFiles(diff.removed, shown.names))
             .array("changed", jsonChanges(diff.changed, shown.names))
             .text()
      << '\n';
}
