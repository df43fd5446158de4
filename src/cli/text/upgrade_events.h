#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QTextStream>
#include <optional>

#include "cli/text/json_writer.h"
#include "core/image_reader.h"
#include "core/served_check.h"
#include "core/upgrade_session.h"

// `webup upgrade --events`: what happens, as JSON Lines on stdout, one object per event, for
// scripts and dashboards. The names and the fields are stable (see kUpgradeEventsHelp): a field
// may be added, none is renamed or dropped.
//   plan        once, before any connection
//   checked     each device's /webimg.json held against the image's (--skip-current)
//   connecting  each attempt, with its number
//   connected   the connection is made; the greeting follows
//   progress    a block was sent; at most ten a second for each device, and always the last
//   restart     the device asked for block 0 again
//   verify      the pages fetched back after a complete transfer, or after every block of a
//               refused one (--then-verify)
//   ended       once for each device, after its last attempt (and its verify), with the outcome
//               and its figures: the last word on the device
extern const char *const kUpgradeEventsHelp;

class UpgradeEventStream {
 public:
  explicit UpgradeEventStream(QTextStream &out) : out_(out) { clock_.start(); }

  // The label of each device by its HOST:PORT, from a --hosts file: once any device has one,
  // every event of a device says its "label", null for one without.
  void setLabels(const QHash<QString, QString> &labels) { labels_ = labels; }
  // version: the one the image's manifest names, if any.
  void plan(const QString &path, const QByteArray &image,
            const std::optional<ImageContents> &contents, qsizetype devices,
            const std::optional<QString> &version);
  void checked(const QString &device, const QString &url, bool current, const QString &reason);
  // The end of a device that already serves the image: nothing is sent to it.
  void current(const QString &device, const QByteArray &image, const QString &reason);
  void connecting(const QString &device, int attempt);
  // The session's events for one device, as they come.
  void sessionEvents(const QString &device, const UpgradeEvents &events,
                     const UpgradeOutcome &outcome);
  void verified(const QString &device, const QString &url, const ServedVerdict &verdict);
  // result: the ending's word, as the table and --json say it (upgradeResult); verified: what
  // the verify found, when there was one; ok only when the transfer is complete and the pages,
  // if asked for, are served as sent.
  void ended(const QString &device, const UpgradeOutcome &outcome, int attempts, double seconds,
             const QString &reason, const QString &result,
             std::optional<bool> verified = std::nullopt);

 private:
  void write(const QString &device, const char *event, const JsonObject &fields = {});

  QTextStream &out_;
  QElapsedTimer clock_;
  QHash<QString, qint64> lastProgress_;  // ms on clock_, per device
  QHash<QString, QString> labels_;
};
