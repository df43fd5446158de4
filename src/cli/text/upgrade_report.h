#pragma once

#include <QString>

#include "cli/text/numbers.h"
#include "core/upgrade_session.h"

// The command line's own words for how a transfer went; the window keeps its designed texts.

// The one line of a transfer that ended as it should, or the reason it did not, without the
// "webup upgrade: " in front. `socketReason` is the system's word for a failed connection, when
// there was one; `timeoutMs` how long each answer was awaited; `signatureCause` one more likely
// cause of a refused image, when its signature may be one ("it is not signed, and ...").
QString describeOutcome(const UpgradeOutcome &outcome, const QString &device, double seconds,
                        const QString &socketReason, int timeoutMs,
                        const QString &signatureCause = {});

// Whether the peer took the connection and never said a byte to the greeting: a web server does
// that, waiting for a line end (see greeting_probe.h).
bool greetingUnanswered(const UpgradeOutcome &outcome);
// The ending of such a peer that answered the greeting, followed by the rest of a request line,
// with `line`.
QString notADeviceText(const QString &device, const QString &line, int timeoutMs);

// The progress line on a terminal: bytes sent of the total, percentage, rate and time left.
QString progressLine(qint64 sent, qint64 total, double seconds);
