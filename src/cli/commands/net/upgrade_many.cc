#include "cli/commands/net/upgrade_many.h"

#include <QEventLoop>
#include <QTimer>
#include <algorithm>

#include "cli/commands/net/bench_progress.h"
#include "cli/commands/net/greeting_probe.h"
#include "cli/commands/net/verify_each.h"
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

int hostWidthOf(const QList<Target> &targets) {
  int width = 4;
  for (const Target &t : targets) width = std::max(width, int(escapedText(t.shown).size()));
  return width;
}

qint64 bytesTaken(const Device &d) {
  return d.complete() ? d.outcome.imageBytes : d.outcome.confirmedBytes;
}
quint32 blocksTaken(const Device &d) {
  return d.complete() ? d.outcome.imageBlocks : std::min(d.outcome.asked, d.outcome.imageBlocks);
}

// A row of the table: a device the rollout ran, or one skipped as current (no device).
struct Row {
  QString shown;
  QString label;
  QString web;  // a --hosts line's web server
  std::optional<Device> device;
  std::optional<ServedVerdict> verdict;  // --then-verify, of a device that took the image
  QString notTriedWhy;                   // a device left by --first
  QString webLine;  // a peer that said nothing to the greeting: what it said with a line end
  // Took the image, and serves it as sent when asked.
  bool done() const { return device && device->complete() && (!verdict || verdict->ok); }
};

bool anyLabel(const QList<Row> &rows) {
  return std::any_of(rows.begin(), rows.end(), [](const Row &r) { return !r.label.isEmpty(); });
}

struct Counts {
  qsizetype complete = 0, current = 0, verified = 0, done = 0;
};
Counts counts(const QList<Row> &rows) {
  Counts c;
  for (const Row &r : rows) {
    r.device ? c.complete += r.device->complete() : ++c.current;
    c.verified += r.verdict && r.verdict->ok;
    c.done += r.done();
  }
  return c;
}

// The table's word for a verify: "ok", "failed", or "-" for a device whose transfer did not
// complete.
QString verifyWord(const Row &r) {
  if (!r.verdict) return "-";
  return r.verdict->ok ? "ok" : "failed";
}

void printTable(const QList<Row> &rows, int hostWidth, bool skipping, bool verifying,
                QTextStream &out) {
  int labelWidth = 0;  // no column when no device has a label
  if (anyLabel(rows)) {
    labelWidth = 5;
    for (const Row &r : rows) labelWidth = std::max(labelWidth, int(escapedText(r.label).size()));
  }
  const Row *at = nullptr;  // the row being written, for its label
  const auto row = [&](const QString &host, const QString &result, const QString &bytes,
                       const QString &blocks, const QString &time, const QString &attempts) {
    out << host.leftJustified(hostWidth) << "  ";
    if (labelWidth)
      out << (at ? escapedText(at->label) : QString("LABEL")).leftJustified(labelWidth) << "  ";
    out << result.leftJustified(13) << bytes.rightJustified(12) << blocks.rightJustified(8)
        << time.rightJustified(10) << attempts.rightJustified(10);
    if (verifying) out << "  " << (at ? verifyWord(*at) : QString("VERIFY"));
    out << '\n';
  };
  row("HOST", "RESULT", "BYTES", "BLOCKS", "TIME", "ATTEMPTS");
  for (const Row &r : rows) {
    at = &r;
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
  if (verifying) out << ", " << c.verified << " served it as sent";
  if (skipping) out << ", " << c.current << (c.current == 1 ? " was" : " were") << " current";
  out << '\n';
}

// The line a person reads for a device: its transfer's ending, or why it was not sent.
QString reasonOf(const Device &d, const RolloutOptions &options, const QString &notTriedWhy,
                 const QString &webLine = {}) {
  if (d.notTried)
    return notTriedWhy.isEmpty() ? QStringLiteral("not tried: %1 had failed (--max-failures)")
                                       .arg(counted(options.maxFailures, "device"))
                                 : notTriedWhy;
  if (!webLine.isEmpty()) return notADeviceText(d.shown, webLine, options.timeout);
  return describeOutcome(d.outcome, d.shown, d.milliseconds / 1000.0,
                         d.failure ? d.failure->reason : QString(), options.timeout,
                         options.signatureCause);
}

// The table as --json prints it: with --only-failed the earlier table's rows too.
void printJson(const QList<Row> &rows, const RolloutOptions &options, bool skipping, bool verifying,
               QTextStream &out) {
  QList<BenchRow> bench;
  for (const Row &r : rows) {
    const Device *d = r.device ? &*r.device : nullptr;
    BenchRow row;
    row.host = r.shown;
    row.label = r.label;
    row.web = r.web;
    row.result = d ? d->result() : QStringLiteral("current");
    row.bytes = d ? bytesTaken(*d) : 0;
    row.blocks = d ? blocksTaken(*d) : 0;
    row.seconds = d ? d->milliseconds / 1000.0 : 0.0;
    row.attempts = d ? d->attempts : 0;
    row.verify = r.verdict;
    row.reason = d ? reasonOf(*d, options, r.notTriedWhy, r.webLine)
                   : QStringLiteral("already serves this image (the same /webimg.json)");
    bench << row;
  }
  out << benchJson(wholeBench(options.earlier, options.earlierRow, options.image, bench), skipping,
                   verifying)
      << '\n';
}
// Each device's attempts and session events into the stream; its end once, after its last.
void endedEvent(UpgradeEventStream &events, const Device &d, const RolloutOptions &options,
                std::optional<bool> verified, const QString &notTriedWhy = {},
                const QString &webLine = {}) {
  events.ended(d.shown, d.outcome, d.attempts, d.milliseconds / 1000.0,
               reasonOf(d, options, notTriedWhy, webLine), d.result(), verified);
}

// With a verify to come, a device that took the image ends after it; one that said nothing to
// the greeting, after it is asked what it is (see upgradeMany).
void watchEvents(const UpgradeRollout &rollout, UpgradeEventStream &events,
                 const RolloutOptions &options, bool verifying,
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
  observer.deviceEnded = [&rollout, &events, &options, verifying](int index) {
    const Device &d = rollout.devices()[index];
    if ((!verifying || !d.complete()) && !greetingUnanswered(d.outcome))
      endedEvent(events, d, options, std::nullopt);
  };
}

// One pass of the rollout over the targets at `indexes`, each with the attempts it already
// made; their devices as they ended, in that order.
QList<Device> rolloutPass(const QByteArray &image, const QList<Target> &targets,
                          const QList<qsizetype> &indexes, const QList<int> &attemptsBefore,
                          const RolloutOptions &options, bool first, CommandIo &io) {
  EpollLoop loop;
  HostLookup lookup(loop);
  UpgradeRollout rollout(loop, lookup);
  rollout.setJobs(options.jobs);
  rollout.setRetries(options.retries, options.retryDelay);
  rollout.setTimeout(options.timeout);
  rollout.setConnectTimeout(options.connectTimeout);
  rollout.setMaxFailures(options.maxFailures);
  const int hostWidth = hostWidthOf(targets);
  for (qsizetype k = 0; k < indexes.size(); ++k) {
    const Target &t = targets[indexes[k]];
    rollout.addDevice(t.host, t.portText, t.shown, attemptsBefore[k]);
  }
  const qint64 imageBytes = image.size();
  rollout.fitToDescriptors();
  if (const int limit = rollout.descriptorLimit(); limit && first) {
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
    watchEvents(rollout, *events, options, options.verify != nullptr, observer);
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
  return rollout.devices();
}

// --then-verify: the pages of each row whose device took the image, checked all at once; what
// a check found goes to stderr under the device's name. The rows to upgrade again (their
// pages are not right and a retry is left), as indexes.
QList<qsizetype> verifyPass(QList<Row> &rows, const QList<qsizetype> &ran,
                            const RolloutOptions &options, CommandIo &io) {
  QList<qsizetype> asked;
  QList<QUrl> urls;
  for (const qsizetype i : ran)
    if (rows[i].device->complete()) asked << i, urls << options.verifyAt[i];
  const QList<EachVerdict> found = verifyEach(urls, options.jobs, options.verify);
  QList<qsizetype> again;
  for (qsizetype k = 0; k < asked.size(); ++k) {
    Row &row = rows[asked[k]];
    row.verdict = found[k].verdict;
    for (const QString &line : found[k].lines.split('\n', Qt::SkipEmptyParts))
      io.err << escapedText(row.shown) << ": " << line << '\n';
    if (UpgradeEventStream *events = options.events)
      events->verified(row.shown, urls[k].toString(), *row.verdict);
    if (!row.verdict->ok && row.device->attempts <= options.retries) {
      again << asked[k];
      continue;
    }
    if (UpgradeEventStream *events = options.events)
      endedEvent(*events, *row.device, options, row.verdict->ok);
  }
  io.err.flush();
  return again;
}

// A device never launched: the failures had reached --max-failures, or the first devices
// failed. Its end is told like any other's.
Device notTried(const Target &t, const RolloutOptions &options, const QString &why = {}) {
  Device d;
  d.host = t.host;
  d.portText = t.portText;
  d.shown = t.shown;
  d.state = Device::Done;
  d.notTried = true;
  if (UpgradeEventStream *events = options.events)
    endedEvent(*events, d, options, std::nullopt, why);
  return d;
}

// Devices that ended and are not done, but for those at `pending`, which go again.
int failedFor(const QList<Row> &rows, const QList<qsizetype> &pending) {
  int failed = 0;
  for (qsizetype i = 0; i < rows.size(); ++i)
    failed += rows[i].device && !rows[i].done() && !pending.contains(i);
  return failed;
}

// --retry-delay before a device whose pages did not verify goes again, as before any retry.
void waitFor(int milliseconds) {
  QEventLoop pause;
  QTimer::singleShot(milliseconds, &pause, &QEventLoop::quit);
  pause.exec();
}

// The targets at `pending` upgraded and, with a verify, checked; a device whose pages do not
// verify is upgraded again in a pass of its own, with the attempts it has made counted against
// the retries, until none is left to try.
void runPasses(const QByteArray &image, const QList<Target> &targets, QList<Row> &rows,
               QList<qsizetype> pending, const RolloutOptions &options, bool &first,
               CommandIo &io) {
  RolloutOptions pass = options;
  for (bool again = false; !pending.isEmpty(); first = false, again = true) {
    if (options.maxFailures > 0) {
      pass.maxFailures = options.maxFailures - failedFor(rows, pending);
      if (pass.maxFailures <= 0) {
        // No new device once K have failed; one waiting to go again is no new device, and
        // finishes its retries.
        QList<qsizetype> retrying;
        for (const qsizetype i : pending)
          if (!rows[i].device)
            rows[i].device = notTried(targets[i], options);
          else
            retrying << i;
        if (retrying.isEmpty()) return;
        pending = retrying;
        pass.maxFailures = 0;
      }
    }
    if (again && options.retryDelay > 0) waitFor(options.retryDelay);
    QList<int> attemptsBefore;
    for (const qsizetype i : pending)
      attemptsBefore << (rows[i].device ? rows[i].device->attempts : 0);
    const QList<Device> ended =
        rolloutPass(image, targets, pending, attemptsBefore, pass, first, io);
    for (qsizetype k = 0; k < pending.size(); ++k) {
      Row &row = rows[pending[k]];
      const qint64 before = row.device ? row.device->milliseconds : 0;
      row.device = ended[k];
      row.device->milliseconds += before;
      row.verdict.reset();
    }
    pending = options.verify ? verifyPass(rows, pending, options, io) : QList<qsizetype>();
  }
}
}  // namespace

int upgradeMany(const QByteArray &image, const QList<Target> &targets,
                const RolloutOptions &options, CommandIo &io) {
  const bool skipping = !options.current.isEmpty();
  const bool verifying = options.verify != nullptr;
  QList<Row> rows;
  QList<qsizetype> sent;  // the targets not skipped as current
  for (qsizetype i = 0; i < targets.size(); ++i) {
    rows << Row{
        targets[i].shown, targets[i].label, targets[i].webUrl, std::nullopt, std::nullopt, {}, {}};
    if (!skipping || !options.current[i]) sent << i;
  }
  bool first = true;
  const qsizetype canary = std::min<qsizetype>(options.first, sent.size());
  runPasses(image, targets, rows, canary ? sent.mid(0, canary) : sent, options, first, io);
  if (canary && canary < sent.size()) {
    const QList<qsizetype> rest = sent.mid(canary);
    const qsizetype failed = std::count_if(sent.begin(), sent.begin() + canary,
                                           [&](qsizetype i) { return !rows[i].done(); });
    if (failed == 0) {
      runPasses(image, targets, rows, rest, options, first, io);
    } else {
      note(io, "upgrade",
           QStringLiteral("%1 of the first %2 failed: the other %3 not tried")
               .arg(grouped(failed), counted(canary, "device"),
                    rest.size() == 1 ? QString("one was") : grouped(rest.size()) + " were"));
      const QString why = QStringLiteral("not tried: %1 of the first %2 failed (--first)")
                              .arg(grouped(failed), counted(canary, "device"));
      for (const qsizetype i : rest) {
        rows[i].device = notTried(targets[i], options, why);
        rows[i].notTriedWhy = why;
      }
    }
  }

  // A peer that said nothing to the greeting is asked what it is, all such at once.
  if (options.json || options.events) {
    QList<ProbedPeer> peers;
    QList<qsizetype> at;
    for (qsizetype i = 0; i < rows.size(); ++i)
      if (rows[i].device && greetingUnanswered(rows[i].device->outcome))
        peers << ProbedPeer{targets[i].host, quint16(targets[i].port)}, at << i;
    const QList<QByteArray> answers =
        peers.isEmpty() ? QList<QByteArray>() : greetingAnswers(peers, probeMs(options.timeout));
    for (qsizetype k = 0; k < at.size(); ++k) {
      Row &row = rows[at[k]];
      row.webLine = webAnswerLine(answers[k]);
      if (options.events)
        endedEvent(*options.events, *row.device, options, std::nullopt, {}, row.webLine);
    }
  }
  // --max-failures says what it left, as --first does.
  const qsizetype left = std::count_if(rows.begin(), rows.end(), [](const Row &r) {
    return r.device && r.device->notTried && r.notTriedWhy.isEmpty();
  });
  if (left > 0)
    note(io, "upgrade",
         QStringLiteral("%1 failed, as many as --max-failures allows: the other %2 not tried")
             .arg(counted(options.maxFailures, "device"),
                  left == 1 ? QString("one was") : grouped(left) + " were"));
  QTextStream &table = options.events ? io.err : io.out;
  if (options.json)
    printJson(rows, options, skipping, verifying, table);
  else
    printTable(rows, hostWidthOf(targets), skipping, verifying, table);
  table.flush();
  const bool allDone =
      std::all_of(rows.begin(), rows.end(), [](const Row &r) { return !r.device || r.done(); });
  return allDone ? ExitOk : ExitFailed;
}
