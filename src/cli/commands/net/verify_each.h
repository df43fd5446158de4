#pragma once

// upgrade --then-verify on a bench: the pages of many devices checked at once, each device's
// check on a thread of its own (a check runs its own event loop), at most `jobs` at a time.

#include <QList>
#include <QString>
#include <QTextStream>
#include <QUrl>
#include <functional>

#include "core/served_check.h"

struct EachVerdict {
  ServedVerdict verdict;
  QString lines;  // what the check said, one line per file not served as sent, and the verdict
};

// check(url, lines) for each URL; the verdicts in the order of the URLs.
QList<EachVerdict> verifyEach(
    const QList<QUrl> &urls, int jobs,
    const std::function<ServedVerdict(const QUrl &, QTextStream &)> &check);
