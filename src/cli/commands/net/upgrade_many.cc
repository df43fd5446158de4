#include "cli/commands/net/upgrade_many.h"

#include "cli/commands/net/bench_progress.h"
#include "cli/text/error_line.h"
#include "cli/text/json_writer.h"
#include "cli/text/shown_text.h"
#include "cli/text/upgrade_report.h"
#include "link/alarm.h"
#include "link/epoll_loop.h"
#include "link/host_lookup.h"
#include "link/upgrade_rollout.h"

namespace {
using Device = UpgradeRollout::Device;

qint64 bytesTaken(const Device &d) {
  return d.complete() ? d.outcome.imageBytes : d.outcome.confirmedBytes;
}
quint32 blocksTaken(const Device &d) {
  return d.complete() ? d.outcome.imageBlocks : std::min(d.outcome.asked, d.outcome.imageBlocks);
}

// A row of the table: a device the rollout ran, or one skipped as current (no device).
struct Row {
  QString shown;
  const Device *device = nullptr;
};

struct Counts {
  qsizetype complete = 0, current = 0;
};
Counts counts(const QList<Row> &rows) {
  Counts c;
  for (const Row &r : rows) r.device ? c.complete += r.device->complete() : ++c.current;
  return c;
}

void printTable(const QList<Row> &rows, int hostWidth, bool skipping, QTextStream &out) {
  const auto row = [&](const QString &host, const QString &result, const QString &bytes,
                       const QString &blocks, const QString &time, const QString &attempts) {
    out << host.leftJustified(hostWidth) << "  " << result.leftJustified(13)
        << bytes.rightJustified(12) << blocks.rightJustified(8) << time.rightJustified(10)
        << attempts.rightJustified(10) << '\n';
  };
  row("HOST", "RESULT", "BYTES", "BLOCKS", "TIME", "ATTEMPTS");
  for (const Row &r : rows) {
    if (!r.device) {
      row(escapedText(r.shown), "current", "0", "0", "0.00 s", "0");
      continue;
    }
    const Device &d = *r.device;
    row(escapedText(d.shown), d.result(), grouped(bytesTaken(d)), grouped(blocksTaken(d)),
        QString::number(d.milliseconds / 1000.0, 'f', 2) + " s", QString::number(d.attempts));
  }
  const Counts c = counts(rows);
  out << c.complete << " of " << counted(rows.size(), "device") << " took the whole image";
  if (skipping) out << ", " << c.current << (c.current == 1 ? " was" : " were") << " current";
  out << '\n';
}

void printJson(const QList<Row> &rows, bool skipping, QTextStream &out) {
  JsonArray items;
  for (const Row &r : rows) {
    const Device *d = r.device;
    items.add(JsonObject()
                  .string("host", r.shown)
                  .string("result", d ? d->result() : QStringLiteral("current"))
                  .number("bytes", d ? bytesTaken(*d) : 0)
                  .number("blocks", d ? blocksTaken(*d) : 0)
                  .number("seconds", d ? d->milliseconds / 1000.0 : 0.0)
                  .number("attempts", d ? d->attempts : 0));
  }
  const Counts c = counts(rows);
  JsonObject json;
  json.array("devices", items).number("complete", c.complete);
  if (skipping) json.number("current", c.current);
  out << json.number("failed", rows.size() - c.complete - c.current).text() << '\n';
}
// Each device's attempts and session events into the stream; its end once, after its last.
void watchEvents(const UpgradeRollout &rollout, UpgradeEventStream &events, int timeout,
                 UpgradeRollout::Observer &observer) {
  observer.deviceChanged = [&rollout, &events, told = QList<int>()](int index) mutable {
    const Device &d = rollout.devices()[index];
    if (told.size() < rollout.devices().size()) told.resize(rollout.devices().size());
    if (d.state != Device::Running || told[index] == d.attempts) return;
    told[index] = d.attempts;
    events.connecting(d.shown, d.attempts);
  };
  observer.events = [&rollout, &events](int index, const UpgradeEvents &happened,
                                        const UpgradeOutcome &now) {
    events.sessionEvents(rollout.devices()[index].shown, happened, now);
  };
  observer.deviceEnded = [&rollout, &events, timeout](int index) {
    const Device &d = rollout.devices()[index];
    events.ended(d.shown, d.outcome, d.attempts, d.milliseconds / 1000.0,
                 describeOutcome(d.outcome, d.shown, d.milliseconds / 1000.0,
                                 d.failure ? d.failure->reason : QString(), timeout),
                 d.result());
  };
}
}  // namespace

int upgradeMany(const QByteArray &image, const QList<Target> &targets,
                const RolloutOptions &options, CommandIo &io) {
  EpollLoop loop;
  HostLookup lookup(loop);
  UpgradeRollout rollout(loop, lookup);
  rollout.setJobs(options.jobs);
  rollout.setRetries(options.retries, options.retryDelay);
  rollout.setTimeout(options.timeout);
  rollout.setConnectTimeout(options.connectTimeout);
  int hostWidth = 4;
  const bool skipping = !options.current.isEmpty();
  for (qsizetype i = 0; i < targets.size(); ++i) {
    const Target &t = targets[i];
    if (!skipping || !options.current[i]) rollout.addDevice(t.host, t.portText, t.shown);
    hostWidth = std::max(hostWidth, int(escapedText(t.shown).size()));
  }
  const qint64 imageBytes = image.size();
  rollout.fitToDescriptors();
  if (const int limit = rollout.descriptorLimit()) {
    note(io, "upgrade",
         QStringLiteral("%1 at a time: the limit on open files (ulimit -n) is %2; the others "
                        "wait their turn")
             .arg(counted(rollout.jobs(), "device"))
             .arg(limit));
  }

  // On a terminal the devices in flight keep their lines, as many as its rows hold, redrawn
  // at most ten times a second. Its size is asked at each frame, since it may change.
  qsizetype drawn = 0;
  const auto draw = [&] {
    const TerminalSize terminal =
        io.errRows > 0 ? TerminalSize{io.errRows, io.errColumns} : stderrTerminalSize();
    const QStringList frame = progressFrame(rollout.devices(), terminal, hostWidth, imageBytes);
    if (drawn) io.err << "\x1b[" << drawn << 'A';
    for (const QString &line : frame) io.err << '\r' << line << "\x1b[K\n";
    if (frame.size() < drawn) io.err << "\x1b[J";  // the longer frame's last lines
    io.err.flush();
    drawn = frame.size();
  };
  constexpr std::chrono::milliseconds kRedraw(100);
  Alarm redraw(loop, [&] {
    draw();
    redraw.after(kRedraw);
  });
  UpgradeRollout::Observer observer;
  if (UpgradeEventStream *events = options.events)
    watchEvents(rollout, *events, options.timeout, observer);
  if (io.errIsTerminal) {
    draw();
    redraw.after(kRedraw);
  } else {
    observer.deviceEnded = [&, ended = observer.deviceEnded](int index) {
      if (ended) ended(index);
      io.err << deviceLine(rollout.devices()[index], hostWidth, imageBytes) << '\n';
      io.err.flush();
    };
  }
  rollout.setObserver(std::move(observer));
  rollout.run(image);
  if (io.errIsTerminal) draw();

  QList<Row> rows;
  for (qsizetype i = 0, ran = 0; i < targets.size(); ++i)
    rows << Row{targets[i].shown,
                skipping && options.current[i] ? nullptr : &rollout.devices()[ran++]};
  QTextStream &table = options.events ? io.err : io.out;
  if (options.json)
    printJson(rows, skipping, table);
  else
    printTable(rows, hostWidth, skipping, table);
  table.flush();
  return rollout.allComplete() ? ExitOk : ExitFailed;
}
