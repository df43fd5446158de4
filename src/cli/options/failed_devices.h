#pragma once

// upgrade --only-failed: the devices that did not complete in a table an earlier
// `upgrade --json` printed, with their labels and web servers, to be upgraded again.

#include <QByteArray>
#include <QList>
#include <QString>

#include "cli/options/hosts_file.h"
#include "core/parsed.h"

// Each device whose result is neither complete nor current, or whose pages did not verify, in
// the table's order; `line` is its place in the table, from 1. Refused when the text is no such
// table, with the reason; an empty list when every device completed.
Parsed<QList<HostsFileEntry>> failedDevices(const QByteArray &json, const QString &name);
