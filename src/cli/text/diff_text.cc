#include "cli/text/diff_text.h"

#include "cli/text/json_writer.h"
#include "cli/text/numbers.h"
#include "cli/text/shown_text.h"
#include "core/hex.h"

namespace {
// "1 byte", "5,030 bytes": the unit follows the last number.
QString unit(qint64 last) { return last == 1 ? " byte" : " bytes"; }

// One number when both are the same, "before -> after" when not; `word` shows each number.
QString beforeAfter(qint64 before, qint64 after, QString (*word)(qint64)) {
  return (before == after ? word(after) : word(before) + " -> " + word(after)) + unit(after);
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

JsonArray jsonFiles(const QList<DiffFile> &files, NameEncoding names) {
  JsonArray items;
  for (const DiffFile &file : files)
    items.add(JsonObject().string("name", displayName(file.name, names)).number("size", file.size));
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
        << sizesLine(diff, shown.max) << '\n';
    return;
  }
  if (!diff.sameStart())
    out << "start    " << hexAddress(diff.startBefore) << " -> " << hexAddress(diff.startAfter)
        << ": every address in the image differs; a device built for one cannot use the other\n";
  for (const DiffFile &file : diff.added)
    out << "added    " << shownName(file.name, shown.names) << " (" << counted(file.size, "byte")
        << ")\n";
  for (const DiffFile &file : diff.removed)
    out << "removed  " << shownName(file.name, shown.names) << " (" << counted(file.size, "byte")
        << ")\n";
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
             .object("before", jsonSide(diff.startBefore, diff.lengthBefore, shown.max))
             .object("after", jsonSide(diff.startAfter, diff.lengthAfter, shown.max))
             .array("added", jsonFiles(diff.added, shown.names))
             .array("removed", jsonFiles(diff.removed, shown.names))
             .array("changed", jsonChanges(diff.changed, shown.names))
             .text()
      << '\n';
}
