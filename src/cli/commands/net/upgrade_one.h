#pragma once

#include <QByteArray>
#include <QIODevice>
#include <functional>

#include "cli/command.h"
#include "cli/options/target.h"
#include "cli/text/upgrade_events.h"
#include "core/protocol.h"

struct TransferOptions {
  int timeout = protocol::kAnswerMs;
  int connectTimeout = 5000;  // the lookup and the connect together
  bool verbose = false;
  QIODevice *trace = nullptr;
  UpgradeEventStream *events = nullptr;  // --events; then stdout holds nothing else
  // --then-verify: run after a complete transfer; the pages' verdict is the command's too.
  QString verifyUrl;
  std::function<ServedVerdict()> thenVerify;
  QString signatureCause;  // a likely cause of a refused image; see describeOutcome()
};

// Runs one transfer to its end, on this thread's own loop, and says how it went: the progress
// on a terminal at most ten times a second, the ending on stdout (complete) or stderr. Exit 0
// only when the device took every block (and, with thenVerify, serves the pages as sent).
int upgradeOne(const QByteArray &image, const Target &target, const TransferOptions &options,
               CommandIo &io);
