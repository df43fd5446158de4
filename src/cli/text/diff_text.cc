#include "cli/text/diff_text.h"

#include "cli/text/numbers.h"
#include "cli/text/output_text.h"
#include "cli/text/shown_text.h"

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

QString hexWord(quint32 value) {
  return QStringLiteral("%1").arg(value, 8, 16, QChar('0')).toUpper();
}

QString jsonSide(quint32 start, quint32 length, const std::optional<quint32> &max) {
  return QStringLiteral("{\"start\": %1, \"length\": %2, \"room\": %3}")
      .arg(start)
      .arg(length)
      .arg(max ? QString::number(roomUnder(*max, length)) : QString("null"));
}

// Each name goes in by one .arg() with the numbers, so a "%2" in a name is never filled in.
QString jsonFiles(const QList<DiffFile> &files, NameEncoding names) {
  QStringList items;
  for (const DiffFile &file : files)
    items << QStringLiteral("{\"name\": %1, \"size\": %2}")
                 .arg(jsonString(displayName(file.name, names)), QString::number(file.size));
  return '[' + items.join(", ") + ']';
}

QString jsonChanges(const QList<DiffChange> &changes, NameEncoding names) {
  QStringList items;
  for (const DiffChange &change : changes)
    items << QStringLiteral(
                 "{\"name\": %1, \"sizeBefore\": %2, \"sizeAfter\": %3, \"firstDifference\": %4}")
                 .arg(jsonString(displayName(change.name, names)),
                      QString::number(change.sizeBefore), QString::number(change.sizeAfter),
                      QString::number(change.firstDifference));
  return '[' + items.join(", ") + ']';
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
    out << "start    " << hexWord(diff.startBefore) << " -> " << hexWord(diff.startAfter)
        << ": every address in the image differs; a device built for one cannot use the other\n";
  for (const DiffFile &file : diff.added)
    out << "added    " << shownName(file.name, shown.names) << " (" << counted(file.size, "byte")
        << ")\n";
  for (const DiffFile &file : diff.removed)
    out << "removed  " << shownName(file.name, shown.names) << " (" << counted(file.size, "byte")
        << ")\n";
  for (const DiffChange &change : diff.changed)
    out << "changed  " << shownName(change.name, shown.names) << ": "
        << beforeAfter(change.sizeBefore, change.sizeAfter, grouped)
        << ", first difference at offset " << grouped(change.firstDifference) << '\n';
  out << sizesLine(diff, shown.max) << '\n';
}

void printDiffJson(const ImageDiff &diff, const DiffShown &shown, QTextStream &out) {
  out << "{\"same\": " << (diff.same() ? "true" : "false")
      << ", \"before\": " << jsonSide(diff.startBefore, diff.lengthBefore, shown.max)
      << ", \"after\": " << jsonSide(diff.startAfter, diff.lengthAfter, shown.max)
      << ", \"added\": " << jsonFiles(diff.added, shown.names)
      << ", \"removed\": " << jsonFiles(diff.removed, shown.names)
      << ", \"changed\": " << jsonChanges(diff.changed, shown.names) << "}\n";
}
