#include "cli/text/upgrade_events.h"

#include "cli/text/output_text.h"
#include "core/protocol.h"

const char *const kUpgradeEventsHelp =
    "Each line is one JSON object with \"event\" and, but for plan, \"device\" (HOST:PORT) and\n"
    "\"ms\" (milliseconds since the command began):\n"
    "  plan        image, bytes, blocks, files and start (null with --force), devices\n"
    "  connecting  attempt (1, then 2... on --retry)\n"
    "  connected\n"
    "  progress    block, blocks, sentBytes, totalBytes (at most ten a second for a device)\n"
    "  restart     restarts: how many times the device started over at block 0\n"
    "  verify      url, ok, files, problems, reason: the pages fetched back (--then-verify)\n"
    "  ended       outcome (complete, ended_early, device_closed, timeout, not_connected,\n"
    "              empty_image, refused, looping: refused is an image or port refused before\n"
    "              connecting), result (the word of the table and --json, one for each\n"
    "              ending: complete, ended early, closed, timeout, refused for a refused\n"
    "              connection, not found, no connection, empty image, not sent, looping),\n"
    "              ok, attempts, seconds, blocks, sentBytes,\n"
    "              confirmedBytes, totalBytes, restarts, reason (the line a person reads),\n"
    "              verified (true or false after a verify, else null); ok is true only when\n"
    "              the transfer is complete and the pages verified, as the exit status says\n";

namespace {
constexpr qint64 kProgressEvery = 100;  // ms: ten a second at most

const char *outcomeName(UpgradeOutcome::Kind kind) {
  switch (kind) {
    case UpgradeOutcome::Complete:
      return "complete";
    case UpgradeOutcome::EndedEarly:
      return "ended_early";
    case UpgradeOutcome::DeviceClosed:
      return "device_closed";
    case UpgradeOutcome::Timeout:
      return "timeout";
    case UpgradeOutcome::NotConnected:
      return "not_connected";
    case UpgradeOutcome::EmptyImage:
      return "empty_image";
    case UpgradeOutcome::Looping:
      return "looping";
    case UpgradeOutcome::Refused:
      return "refused";
    case UpgradeOutcome::Running:
      break;
  }
  return "running";
}
}  // namespace

void UpgradeEventStream::write(const QString &device, const char *event, const QString &fields) {
  out_ << "{\"event\": \"" << event << '"';
  if (!device.isNull()) out_ << ", \"device\": " << jsonString(device);
  out_ << ", \"ms\": " << clock_.elapsed() << fields << "}\n";
  out_.flush();
}

void UpgradeEventStream::plan(const QString &path, const QByteArray &image,
                              const std::optional<ImageContents> &contents, qsizetype devices) {
  const qint64 blocks = image.size() / protocol::kBlockSize + 1;
  write({}, "plan",
        QStringLiteral(", \"image\": %1, \"bytes\": %2, \"blocks\": %3, \"files\": %4, "
                       "\"start\": %5, \"devices\": %6")
            .arg(jsonString(path), QString::number(image.size()), QString::number(blocks),
                 contents ? QString::number(contents->files.size()) : QString("null"),
                 contents ? QString::number(contents->start) : QString("null"),
                 QString::number(devices)));
}

void UpgradeEventStream::connecting(const QString &device, int attempt) {
  write(device, "connecting", QStringLiteral(", \"attempt\": %1").arg(attempt));
}

void UpgradeEventStream::sessionEvents(const QString &device, const UpgradeEvents &events,
                                       const UpgradeOutcome &outcome) {
  for (const UpgradeEvent &event : events) {
    if (event.kind == UpgradeEvent::Connected) {
      write(device, "connected");
    } else if (event.kind == UpgradeEvent::Restart) {
      write(device, "restart", QStringLiteral(", \"restarts\": %1").arg(outcome.restarts));
    } else if (event.kind == UpgradeEvent::BlockSent) {
      const qint64 now = clock_.elapsed();
      const bool last = event.block + 1 >= outcome.imageBlocks;
      const auto seen = lastProgress_.constFind(device);
      if (!last && seen != lastProgress_.cend() && now - *seen < kProgressEvery) continue;
      lastProgress_[device] = now;
      write(device, "progress",
            QStringLiteral(", \"block\": %1, \"blocks\": %2, \"sentBytes\": %3, "
                           "\"totalBytes\": %4")
                .arg(event.block)
                .arg(outcome.imageBlocks)
                .arg(std::min(event.offset + protocol::kBlockSize, event.total))
                .arg(event.total));
    }
  }
}

void UpgradeEventStream::verified(const QString &device, const QString &url,
                                  const ServedVerdict &verdict) {
  write(device, "verify",
        QStringLiteral(", \"url\": %1, \"ok\": %2, \"files\": %3, \"problems\": %4, \"reason\": %5")
            .arg(jsonString(url), QString::fromLatin1(verdict.ok ? "true" : "false"),
                 QString::number(verdict.files), QString::number(verdict.problems),
                 jsonString(verdict.line)));
}

void UpgradeEventStream::ended(const QString &device, const UpgradeOutcome &o, int attempts,
                               double seconds, const QString &reason, const QString &result,
                               std::optional<bool> verified) {
  const bool complete = o.kind == UpgradeOutcome::Complete;
  const bool ok = complete && verified.value_or(true);
  write(
      device, "ended",
      // "result" came later than "outcome", whose words stay as they were: a field is added,
      // none renamed.
      QStringLiteral(", \"outcome\": \"%1\", \"result\": %2, \"ok\": %3, \"attempts\": %4, "
                     "\"seconds\": %5, \"blocks\": %6, \"sentBytes\": %7, \"confirmedBytes\": %8, "
                     "\"totalBytes\": %9, \"restarts\": %10, \"reason\": %11, \"verified\": %12")
          .arg(QString::fromLatin1(outcomeName(o.kind)), jsonString(result),
               QString::fromLatin1(ok ? "true" : "false"))
          .arg(attempts)
          .arg(seconds, 0, 'f', 3)
          .arg(o.imageBlocks)
          .arg(o.sentBytes)
          .arg(complete ? o.imageBytes : o.confirmedBytes)
          .arg(o.imageBytes)
          .arg(o.restarts)
          .arg(jsonString(reason), QString::fromLatin1(!verified   ? "null"
                                                       : *verified ? "true"
                                                                   : "false")));
}
