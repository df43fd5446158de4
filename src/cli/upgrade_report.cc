/*
 * Words the end of a transfer and the terminal progress line, with numbers grouped by thousands in
 * English form through grouped. describeOutcome returns one sentence per outcome kind, using
 * ofTotal for byte totals, and falls back to "the transfer did not end" for a transfer still
 * running. progressLine works only from byte counts and elapsed seconds.
 */
#include "cli/upgrade_report.h"

#include <QLocale>

// Uses the English locale whatever the system's is, so 1234567 becomes "1,234,567".
QString grouped(qint64 number) { return QLocale(QLocale::English).toString(number); }

namespace {
QString ofTotal(qint64 bytes, const UpgradeOutcome &o) {
  return QStringLiteral("%1 of %2 bytes").arg(grouped(bytes), grouped(o.imageBytes));
}
}  // namespace

QString describeOutcome(const UpgradeOutcome &o, const QString &device, double seconds,
                        const QString &socketReason, int timeoutMs) {
  switch (o.kind) {
    case UpgradeOutcome::Complete:
      return QStringLiteral("sent %1 bytes in %2 blocks to %3 in %4 s")
          .arg(grouped(o.imageBytes), grouped(o.imageBlocks), device)
          .arg(seconds, 0, 'f', 2);
    case UpgradeOutcome::DeviceClosed:
      // The first arg fills %1 and %2; the next two fill %3 with the asked block and %4 with the
      // image's block count.
      return QStringLiteral("the device closed the connection%1 after %2 (block %3 of %4)")
          .arg(socketReason.isEmpty() ? QString() : " (" + socketReason + ")",
               ofTotal(o.confirmedBytes, o))
          .arg(o.asked)
          .arg(o.imageBlocks);
    case UpgradeOutcome::EndedEarly:
      return QStringLiteral(
                 "the device asked for block %1, past the end of the image, before it "
                 "was sent all of it (%2 sent): it did not take the image whole")
          .arg(o.asked)
          .arg(ofTotal(o.sentBytes, o));
    case UpgradeOutcome::Timeout:
      // No frame sent means the greeting itself went unanswered.
      if (o.framesSent == 0)
        return QStringLiteral("the device did not answer the greeting in %1 ms").arg(timeoutMs);
      return QStringLiteral("no answer in %1 ms to block %2 of %3, after %4")
          .arg(timeoutMs)
          .arg(o.lastSent)
          .arg(o.imageBlocks)
          .arg(ofTotal(o.confirmedBytes, o));
    case UpgradeOutcome::NotConnected:
      return QStringLiteral("cannot connect to %1: %2")
          .arg(device, socketReason.isEmpty() ? QStringLiteral("no connection") : socketReason);
    case UpgradeOutcome::EmptyImage:
      return QStringLiteral("the image is empty: the device asked for it and got nothing");
    case UpgradeOutcome::Refused:
      return QStringLiteral("refused before connecting");
    case UpgradeOutcome::Running:
      break;
  }
  return QStringLiteral("the transfer did not end");
}

QString progressLine(qint64 sent, qint64 total, double seconds) {
  const int percent = total > 0 ? int(sent * 100 / total) : 0;
  QString line = QStringLiteral("%1% %2")
                     .arg(percent, 3)
                     .arg(QStringLiteral("%1 of %2 bytes").arg(grouped(sent), grouped(total)));
  // Rate and time left appear only after 50 ms and a first byte, which keeps the rate and the
  // division by it away from zero.
  if (seconds > 0.05 && sent > 0) {
    const double rate = sent / seconds;
    line += QStringLiteral("  %1 KB/s").arg(grouped(qint64(rate / 1000)));
    line += QStringLiteral("  %1 s left").arg(qint64((total - sent) / rate + 0.5));
  }
  return line;
}
