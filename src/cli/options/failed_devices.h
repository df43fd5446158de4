#pragma once

// upgrade --only-failed: the devices that did not complete in a table an earlier
// `upgrade --json` printed, with their labels and web servers, to be upgraded again; and the
// whole table, which a re-run prints again with its new rows in place.

#include <QByteArray>
#include <QList>
#include <QString>

#include "cli/options/hosts_file.h"
#include "cli/text/bench_result.h"
#include "core/parsed.h"

struct EarlierResult {
  BenchTable table;
  // Each device whose result is neither complete nor current, or whose pages did not verify,
  // in the table's order; `line` is its row, from 1. Empty when every device completed.
  QList<HostsFileEntry> failed;
};

// Refused when the text is no such table, with the reason.
Parsed<EarlierResult> earlierResult(const QByteArray &json, const QString &name);
