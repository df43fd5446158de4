#pragma once

// What `webup diff` prints: a line per file that differs and the image sizes, or the same as one
// JSON object.

#include <QString>
#include <QTextStream>
#include <optional>

#include "core/image_diff.h"
#include "core/stored_name.h"

// How the two images are named in the text ("standard input" for "-") and what was asked for.
struct DiffShown {
  QString before;
  QString after;
  std::optional<quint32> max;  // --max, when given: the room left under it
  NameEncoding names = NameEncoding::Gbk;
};

//   version: 1.4.1 -> 1.4.2            (where either image holds a manifest; then
//   compatible: acme-x1 -> acme-x2      when that differs)
//   added    /new.htm (120 bytes)
//   removed  /old.gif (5,030 bytes)
//   changed  /index.htm: 700 -> 704 bytes, first difference at offset 12
//   changed  /app.js: now stored gzip, 5,678 -> 1,234 bytes, same content
//   changed  /a.css: stored gzip, 400 -> 410 bytes, content 1,200 -> 1,230 bytes, first
//            difference at offset 12 (on one line)
//   image: 1,204 -> 1,320 bytes; room under --max 7D0 (2,000 bytes): 796 -> 680 bytes
// or, when nothing differs, one line:
//   1.bin and 2.bin hold the same 6 files; image: 1,204 bytes
void printDiff(const ImageDiff &diff, const DiffShown &shown, QTextStream &out);

// {"same": false, "before": {"length": 1204, "room": 796}, "after": {...}, "added": [{"name",
// "size"}], "removed": [...], "changed": [{"name", "sizeBefore", "sizeAfter",
// "firstDifference"}]}; "room" is null without --max and negative when over. A change where
// either side is stored gzip adds "gzipBefore", "gzipAfter", "contentSizeBefore",
// "contentSizeAfter", "sameContent" (and "notInflated" when a side does not inflate);
// "firstDifference" is then in the content, null when it is the same or was not compared.
// Where either image holds a manifest, each side adds "version" and "compatible".
void printDiffJson(const ImageDiff &diff, const DiffShown &shown, QTextStream &out);
