#pragma once

#include <QByteArray>
#include <QList>
#include <QTextStream>
#include <QUrl>
#include <functional>

#include "cli/command.h"
#include "cli/options/target.h"
#include "cli/text/bench_result.h"
#include "cli/text/upgrade_events.h"
#include "core/protocol.h"
#include "core/served_check.h"

struct RolloutOptions {
  int jobs = 1 << 30;  // all of them, as many as fit
  int retries = 0;
  int retryDelay = 1000;
  int timeout = protocol::kAnswerMs;
  int connectTimeout = 5000;
  bool json = false;
  UpgradeEventStream *events = nullptr;  // --events: the stream on stdout, the table on stderr
  // --skip-current: for each target, whether it already serves the image; it is then not sent
  // to, and its row says "current". Empty without the option.
  QList<bool> current;
  // --then-verify: each target's web server and the check of its pages there, for a device that
  // took the whole image; it is done only when its pages are served as sent. Unset without the
  // option.
  QList<QUrl> verifyAt;
  int maxFailures = 0;  // --max-failures: no device launched once this many failed; 0: none
  int first = 0;        // --first: these many first, and the rest only when all of them are done
  std::function<ServedVerdict(const QUrl &, QTextStream &lines)> verify;
  // What --json says the table is for, and with --only-failed the table it re-runs: its other
  // rows are printed again as they were, each target's in the place `earlierRow` gives (-1: after
  // them).
  std::optional<ImageRecord> image;
  const BenchTable *earlier = nullptr;
  QList<qsizetype> earlierRow;
  QString signatureCause;  // a likely cause of a refused image; see describeOutcome()
};

// Upgrades every device with the same image, on one epoll loop: one line per device as it goes
// (redrawn in place on a terminal, printed as each ends otherwise), then a table with a row per
// device. Exit 0 only when every device took the whole image (and, with a verify, serves it as
// sent) or was current.
int upgradeMany(const QByteArray &image, const QList<Target> &targets,
                const RolloutOptions &options, CommandIo &io);
