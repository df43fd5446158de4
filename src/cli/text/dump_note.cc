/*
 * Words the bytes after the image in a dump by how many trail it and how many of those are not
 * 0xFF.
 */
#include "cli/text/dump_note.h"

#include "cli/text/numbers.h"

QString afterImageText(const DumpSplit &split) {
  const QString head = "after the image: ";
  if (split.trailing == 0) return head + "no bytes";
  if (split.trailing == 1)
    return head + (split.notErased ? "1 byte, not erased" : "1 byte, erased (0xFF)");
  const QString bytes = head + counted(split.trailing, "byte") + ", ";
  if (split.notErased == 0) return bytes + "all erased (0xFF)";
  // Every trailing byte differs from 0xFF.
  if (split.notErased == split.trailing) return bytes + "none of them erased (0xFF)";
  return bytes + grouped(split.notErased) + " of them not erased";
}
