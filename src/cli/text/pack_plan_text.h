#pragma once

#include <QTextStream>

#include "core/image_plan.h"
#include "core/stored_files.h"

// What `webup pack --dry-run` prints: one row per file (content address, size, stored name), then
// the totals, which add up to the image length, and how it compares with the maximum.
void printPlan(const ImagePlan &plan, quint32 max, NameEncoding names, QTextStream &out);
void printPlanJson(const ImagePlan &plan, quint32 max, NameEncoding names, QTextStream &out);

// "image is 704 bytes: 448 over --max 100 (256 bytes)"
QString tooLargeText(quint64 length, quint32 max);
// Why a folder was not packed, as pack and serve both say it: "no files to pack under 'site'",
// or the refusal's status text and the file it is about. TooLarge has its own words, above.
QString packRefusalText(PackOutcome outcome, const QString &detail, const QString &folder);

// With --gzip. "  (gzip of 2,340 bytes)" after a compressed file's stored size; nothing for one
// stored raw.
QString gzipNote(bool gzip, quint64 rawSize);
// "812 of 2,340 bytes" for a compressed file, "2,340 bytes" for one stored raw.
QString storedSizeText(const StoredFile &file);
// "2 files compressed, 1,528 bytes saved (65.3%)": what compression saved of the files' own sizes.
QString gzipSavedText(qsizetype compressed, quint64 rawSize, quint64 storedSize);
QString gzipSavedText(const StoredFiles &stored);
