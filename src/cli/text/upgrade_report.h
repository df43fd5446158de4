#pragma once

#include <QString>

#include "cli/text/numbers.h"
#include "core/upgrade_session.h"

// The command line's own words for how a transfer went; the window keeps its designed texts.

// The one line of a transfer that ended as it should, or the reason it did not, without the
// "webup upgrade: " in front. `socketReason` is the system's word for a failed connection, when
// there was one; `timeoutMs` how long each answer was awaited.
QString describeOutcome(const UpgradeOutcome &outcome, const QString &device, double seconds,
                        const QString &socketReason, int timeoutMs);

// The progress line on a terminal: bytes sent of the total, percentage, rate and time left.
QString progressLine(qint64 sent, qint64 total, double seconds);
