#pragma once

#include <QTextStream>

#include "core/image_plan.h"

// What `webup pack --dry-run` prints: one row per file (content address, size, stored name), then
// the totals, which add up to the image length, and how it compares with the maximum.
void printPlan(const ImagePlan &plan, quint32 max, NameEncoding names, QTextStream &out);
void printPlanJson(const ImagePlan &plan, quint32 max, NameEncoding names, QTextStream &out);

// "image is 704 bytes: 448 over --max 100 (256 bytes)"
QString tooLargeText(quint64 length, quint32 max);
// Why a folder was not packed, as pack and serve both say it: "no files to pack under 'site'",
// or the refusal's status text and the file it is about. TooLarge has its own words, above.
QString packRefusalText(PackOutcome outcome, const QString &detail, const QString &folder);
