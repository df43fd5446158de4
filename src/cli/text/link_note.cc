/*
 * Builds the note for a GBK image's unreachable names: each stored name that reachableByLink
 * rejects is counted, the first five are shown by name, and the rest are summed into one trailing
 * item.
 */
#include "cli/text/link_note.h"

#include <QStringList>

#include "cli/text/numbers.h"
#include "cli/text/shown_text.h"

std::optional<QString> unreachableNamesNote(const QList<QByteArray> &storedNames,
                                            NameEncoding names) {
  constexpr qsizetype kNamed = 5;
  // Names stored as UTF-8 are what a browser sends; pack refuses any that are not UTF-8.
  if (names != NameEncoding::Gbk) return std::nullopt;
  QStringList unreached;
  qsizetype count = 0;
  for (const QByteArray &name : storedNames) {
    if (reachableByLink(name, names)) continue;
    if (++count <= kNamed) unreached << shownName(name, names);
  }
  if (count == 0) return std::nullopt;
  // Eight unreached names give five shown names and "and 3 more", while counted(count) still
  // reports all eight.
  if (count > kNamed) unreached << QStringLiteral("and %1 more").arg(grouped(count - kNamed));
  return QStringLiteral(
             "no link in a page reaches %1 on a device: a browser asks for a name in UTF-8, and "
             "the device compares the stored GBK bytes (%2). Give %3, or pack with "
             "--names utf-8 for a device that compares UTF-8 names")
      .arg(counted(count, "file"), unreached.join(", "),
           count == 1 ? "it an ASCII name" : "them ASCII names");
}
