/*
 * Writes the --events stream: one JSON line per event, flushed at once. Each line starts with
 * event, device, label and ms, followed by the event's own fields. Progress lines are throttled
 * per device to one per 100 ms, except for the last block. The ended event carries both the older
 * outcome word and the newer result word, and the help text describes the fields these methods
 * write.
 */
#include "cli/text/upgrade_events.h"

#include "core/protocol.h"

// Printed for users, so it has to stay in step with the fields that write and its callers emit.
const char *const kUpgradeEventsHelp =
    "Each line is one JSON object with \"event\" and, but for plan, \"device\" (HOST:PORT),\n"
    "\"label\" (when a --hosts line gives one to any device; null for a device without) and\n"
    "\"ms\" (milliseconds since the command began):\n"
    "  plan        image, bytes, blocks, files and start (null with --force), devices,\n"
    "              version (the manifest's, null when the image holds none or it names none)\n"
    "  checked     url, current, reason: the device's /webimg.json held against the\n"
    "              image's (--skip-current)\n"
    "  connecting  attempt (1, then 2... on --retry)\n"
    "  connected\n"
    "  progress    block, blocks, sentBytes, totalBytes (at most ten a second for a device)\n"
    "  restart     restarts: how many times the device started over at block 0\n"
    "  verify      url, ok, files, problems, reason: the pages fetched back (--then-verify)\n"
    "  ended       outcome (complete, ended_early, device_closed, timeout, not_connected,\n"
    "              empty_image, refused, looping: refused is an image or port refused before\n"
    "              connecting; current: nothing sent, the device already serves the image;\n"
    "              not_tried: never launched, after --max-failures or a failed --first),\n"
    "              result (the word of the table and --json, one for each\n"
    "              ending: complete, current, ended early, closed, timeout, refused image for a\n"
    "              device that took every block and did not confirm the last, refused for\n"
    "              a refused connection, not found, no connection, empty image, not sent,\n"
    "              looping, not tried),\n"
    "              ok, attempts, seconds, blocks, sentBytes,\n"
    "              confirmedBytes, totalBytes, restarts, reason (the line a person reads),\n"
    "              verified (true or false after a verify, else null); ok is true only when\n"
    "              the transfer is complete and the pages verified, as the exit status says\n";

namespace {
constexpr qint64 kProgressEvery = 100;  // ms: ten a second at most

// Maps each ending to its stable outcome word; Running, or any value not listed, falls through to
// "running".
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

// A null device omits both device and label. label appears only when labels_ holds any entry, and
// is then null for a device without one. ms is the clock_'s elapsed time, and the event's fields
// follow it.
void UpgradeEventStream::write(const QString &device, const char *event, const JsonObject &fields) {
  JsonObject line;
  line.string("event", QString::fromLatin1(event));
  if (!device.isNull()) line.string("device", device);
  if (!device.isNull() && !labels_.isEmpty()) {
    const auto label = labels_.constFind(device);
    line.stringOrNull("label", label != labels_.cend() ? std::optional(*label) : std::nullopt);
  }
  out_ << line.number("ms", clock_.elapsed()).append(fields).text() << '\n';
  // Flushed per line so that a reader sees each event as it happens.
  out_.flush();
}

// plan is the one event without a device, so it passes a null QString to write.
void UpgradeEventStream::plan(const QString &path, const QByteArray &image,
                              const std::optional<ImageContents> &contents, qsizetype devices,
                              const std::optional<QString> &version) {
  // Integer division plus one: for block size B, an image of exactly 2B bytes counts 3 blocks and
  // an empty image counts 1; current repeats this count.
  const qint64 blocks = image.size() / protocol::kBlockSize + 1;
  std::optional<qsizetype> files;
  std::optional<quint32> start;
  // Without parsed contents, files and start stay empty and print as null.
  if (contents) files = contents->files.size(), start = contents->start;
  write({}, "plan",
        JsonObject()
            .string("image", path)
            .number("bytes", image.size())
            .number("blocks", blocks)
            .number("files", files)
            .number("start", start)
            .number("devices", devices)
            .stringOrNull("version", version));
}

void UpgradeEventStream::checked(const QString &device, const QString &url, bool current,
                                 const QString &reason) {
  write(device, "checked",
        JsonObject().string("url", url).boolean("current", current).string("reason", reason));
}

void UpgradeEventStream::current(const QString &device, const QByteArray &image,
                                 const QString &reason) {
  // An ended line for a device skipped as already serving the image: nothing sent, zero attempts
  // and restarts, ok true, verified null.
  write(device, "ended",
        JsonObject()
            .string("outcome", "current")
            .string("result", "current")
            .boolean("ok", true)
            .number("attempts", 0)
            .fixed("seconds", 0, 3)
            .number("blocks", image.size() / protocol::kBlockSize + 1)
            .number("sentBytes", 0)
            .number("confirmedBytes", 0)
            .number("totalBytes", image.size())
            .number("restarts", 0)
            .string("reason", reason)
            .boolean("verified", std::nullopt));
}

void UpgradeEventStream::connecting(const QString &device, int attempt) {
  write(device, "connecting", JsonObject().number("attempt", attempt));
}

void UpgradeEventStream::sessionEvents(const QString &device, const UpgradeEvents &events,
                                       const UpgradeOutcome &outcome) {
  for (const UpgradeEvent &event : events) {
    if (event.kind == UpgradeEvent::Connected) {
      write(device, "connected");
    } else if (event.kind == UpgradeEvent::Restart) {
      // Each restart line carries outcome.restarts as it stands at this call, the same number for
      // every restart in this batch.
      write(device, "restart", JsonObject().number("restarts", outcome.restarts));
    } else if (event.kind == UpgradeEvent::BlockSent) {
      const qint64 now = clock_.elapsed();
      // The last block is always written, so a reader sees the end even inside the throttle
      // window.
      const bool last = event.block + 1 >= outcome.imageBlocks;
      const auto seen = lastProgress_.constFind(device);
      // Skips a block that is not the last when this device wrote progress under 100 ms ago; a
      // device's first block always writes.
      if (!last && seen != lastProgress_.cend() && now - *seen < kProgressEvery) continue;
      // The time is recorded only for lines written, so the window runs from the last line shown.
      lastProgress_[device] = now;
      // sentBytes counts the whole block just sent, capped at the total for a short last block:
      // offset 2B of a 2.5B image reports 2.5B.
      write(device, "progress",
            JsonObject()
                .number("block", event.block)
                .number("blocks", outcome.imageBlocks)
                .number("sentBytes", std::min(event.offset + protocol::kBlockSize, event.total))
                .number("totalBytes", event.total));
    }
  }
}

void UpgradeEventStream::verified(const QString &device, const QString &url,
                                  const ServedVerdict &verdict) {
  // verdict.line becomes reason, the same line a person reads.
  write(device, "verify",
        JsonObject()
            .string("url", url)
            .boolean("ok", verdict.ok)
            .number("files", verdict.files)
            .number("problems", verdict.problems)
            .string("reason", verdict.line));
}

void UpgradeEventStream::ended(const QString &device, const UpgradeOutcome &o, int attempts,
                               double seconds, const QString &reason, const QString &result,
                               std::optional<bool> verified) {
  // ok needs a complete transfer and, when a verify ran, its pass; no verify counts as passing.
  const bool complete = o.kind == UpgradeOutcome::Complete;
  // "result" came later than "outcome", whose words stay as they were: a field is added, none
  // renamed.
  write(device, "ended",
        JsonObject()
            .string("outcome", result == "not tried" ? QStringLiteral("not_tried")
                                                     : QString::fromLatin1(outcomeName(o.kind)))
            .string("result", result)
            .boolean("ok", complete && verified.value_or(true))
            .number("attempts", attempts)
            .fixed("seconds", seconds, 3)
            .number("blocks", o.imageBlocks)
            .number("sentBytes", o.sentBytes)
            .number("confirmedBytes", complete ? o.imageBytes : o.confirmedBytes)
            .number("totalBytes", o.imageBytes)
            .number("restarts", o.restarts)
            .string("reason", reason)
            .boolean("verified", verified));
}
