// webup upgrade IMAGE --host HOST[:PORT]: checks a web image, sends it to a device the way the
// window's upgrade button does, and tells how the transfer ended.
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include "cli/command.h"
#include "cli/command_line.h"
#include "cli/frame_trace.h"
#include "cli/host_port.h"
#include "cli/hosts_file.h"
#include "cli/image_options.h"
#include "cli/status_text.h"
#include "cli/upgrade_many.h"
#include "cli/upgrade_report.h"
#include "cli/upgrade_target.h"
#include "core/errors.h"
#include "core/image_reader.h"
#include "core/port_text.h"
#include "core/protocol.h"
#include "core/upgrade_presenter.h"
#include "link/epoll_loop.h"
#include "link/host_lookup.h"
#include "link/upgrade_link.h"

namespace {
// Name passed to usageError and failure so that messages carry this command's name.
const QString kCommand = "upgrade";
constexpr int kMaxTimeout = 2147483647;  // what a timer takes
// Largest --jobs accepted; without --jobs, rollout.jobs is the number of targets.
constexpr int kMostJobs = 1000000;

// What will be sent, said before connecting.
QString planLine(const QString &path, const QByteArray &image,
                 const std::optional<ImageContents> &contents, const Target &target) {
  // With 512-byte blocks, as the help says, a 1,000-byte image counts 1 + 1 = 2 blocks and a
  // 1,024-byte one counts 3: an exact multiple still counts one block more.
  const qint64 blocks = image.size() / protocol::kBlockSize + 1;
  if (!contents)
    return QStringLiteral("sending %1 as it is: %2 bytes in %3 blocks, to %4")
        .arg(path, grouped(image.size()), grouped(blocks), target.shown);
  // The layout address as eight uppercase hexadecimal digits, zero-padded: 0x1000 shows as
  // 00001000.
  const QString start = QStringLiteral("%1").arg(contents->start, 8, 16, QChar('0')).toUpper();
  return QStringLiteral("sending %1: %2 files, %3 bytes in %4 blocks, laid out for %5, to %6")
      .arg(path, grouped(contents->files.size()), grouped(image.size()), grouped(blocks), start,
           target.shown);
}

// Settings of a single-device transfer: the wait for each answer in ms, whether to echo state
// texts, and the device that frames are traced into (null for none), which the caller opens and
// keeps.
struct TransferOptions {
  int timeout = 3000;
  bool verbose = false;
  QIODevice *trace = nullptr;
};

// Runs one transfer to its end, on this thread's own loop, and returns how it went. What it
// reports is printed as it happens, the progress at most ten times a second.
int transfer(const QByteArray &image, const Target &target, const TransferOptions &options,
             CommandIo &io) {
  // The loop, the name lookup and the link are built in this order because each one takes the ones
  // before it; all three end with this call.
  EpollLoop loop;
  HostLookup lookup(loop);
  UpgradeLink link(loop, lookup);
  link.setTimeout(options.timeout);
  // Tracks whether an unfinished progress line sits on stderr, so that the next message erases it
  // first.
  bool lineShown = false;
  const auto clearLine = [&] {
    if (!lineShown) return;
    // A carriage return, then the ANSI erase-to-end-of-line sequence, wipes the progress line in
    // place.
    io.err << "\r\x1b[K";
    io.err.flush();
    lineShown = false;
  };
  const auto say = [&](const QString &text) {
    clearLine();
    io.err << text << '\n';
    io.err.flush();
  };

  // clock times the transfer from the connection; drawn times the last progress redraw for the 100
  // ms limit.
  QElapsedTimer clock, drawn;
  QString socketReason;
  // How many restarts were already reported; when o.restarts rises, one note is printed, even if
  // it rose by more than one between changes.
  int restartsTold = 0;
  std::optional<FrameTrace> trace;
  // The FrameTrace writes into the trace file the caller opened and lives only for this transfer.
  if (options.trace) trace.emplace(*options.trace);
  UpgradeLink::Observer observer;
  // What the window's panel 1 would say, said in the same words with --verbose.
  observer.events = [&](UpgradeLink::Input input, const UpgradeEvents &events) {
    // The greeting leaves the moment the connection is made.
    if (input == UpgradeLink::Input::Connected && !clock.isValid()) clock.start();
    if (!options.verbose) return;
    for (const UpgradeShown &shown : presentUpgrade(events, link.session().outcome()))
      if (shown.kind == UpgradeShown::ShowText && shown.value == 1) say(statusText(shown.key));
  };
  if (trace) {
    observer.frameSent = [&](const QByteArray &frame) {
      // begin() is called each time the greeting frame goes out, before that frame itself is
      // recorded.
      if (frame == protocol::HelloFrame()) trace->begin();
      trace->record('>', frame);
    };
    observer.answerReceived = [&](const QByteArray &batch) { trace->record('<', batch); };
  }
  observer.failed = [&](const LinkFailure &failure) {
    // Only the first failure reason is kept; later failures of the same transfer do not overwrite
    // it.
    if (socketReason.isEmpty()) socketReason = failure.reason;
  };
  observer.changed = [&] {
    const UpgradeOutcome &o = link.session().outcome();
    // Any ending stops the loop, so loop.run() returns below; the rest runs only while the
    // transfer is still going.
    if (o.kind != UpgradeOutcome::Running) return loop.stop();
    if (o.restarts > restartsTold) {
      restartsTold = o.restarts;
      say("webup upgrade: note: the device restarted the transfer at block 0");
    }
    // At most ten times a second, and only where a person watches.
    if (!io.errIsTerminal || o.framesSent == 0) return;
    // A 100 ms gap between redraws keeps to ten a second; the first redraw always passes because
    // drawn is not yet valid.
    if (drawn.isValid() && drawn.elapsed() < 100) return;
    drawn.start();
    // The \x1b[K after the line erases whatever a longer earlier line left behind.
    io.err << '\r' << progressLine(o.sentBytes, o.imageBytes, clock.elapsed() / 1000.0)
           << "\x1b[K";
    io.err.flush();
    lineShown = true;
  };
  link.setObserver(std::move(observer));

  link.start(target.host, target.portText, image);
  // start() can already settle the outcome; in that case the loop is not entered at all.
  if (link.session().outcome().kind == UpgradeOutcome::Running) loop.run();

  // Zero seconds when no connection was ever made, since clock starts only on Connected.
  const double seconds = clock.isValid() ? clock.nsecsElapsed() / 1e9 : 0;
  const UpgradeOutcome outcome = link.session().outcome();
  // Erased before the final line so that the ending does not share a row with the progress.
  clearLine();

  const QString said =
      describeOutcome(outcome, target.shown, seconds, socketReason, options.timeout);
  // Success goes to stdout with ExitOk; every other ending goes to stderr, with the command prefix
  // and ExitFailed.
  if (outcome.kind == UpgradeOutcome::Complete) {
    io.out << said << '\n';
    io.out.flush();
    return ExitOk;
  }
  // A timeout is first told with the window's own status text, then in this command's words.
  if (outcome.kind == UpgradeOutcome::Timeout) io.err << statusText("lang_RcvOut") << '\n';
  io.err << "webup upgrade: " << said << '\n';
  io.err.flush();
  return ExitFailed;
}
}  // namespace

// Checks every option and the image before any connection, then either runs one transfer or hands
// all targets to upgradeMany. Bad usage returns through usageError; other failures return through
// failure.
int runUpgrade(const QStringList &args, CommandIo &io) {
  QCommandLineParser parser;
  parser.addPositionalArgument("IMAGE", "The web image to send (such as 1.bin).");
  const QCommandLineOption hostOption("host", "The device: HOST, HOST:PORT or [IPv6]:PORT.",
                                      "HOST[:PORT]");
  const QCommandLineOption portOption(
      "port", "Port of the device: decimal, or hexadecimal after $, x or 0x (default 1501).", "N");
  const QCommandLineOption timeoutOption(
      "timeout", "How long to wait for each answer of the device, in milliseconds (default 3000).",
      "MS", "3000");
  const QCommandLineOption forceOption("force",
                                       "Send the file as it is, even when it is not a web image.");
  const QCommandLineOption traceOption(
      "trace", QStringLiteral("Write every frame to FILE: %1.").arg(FrameTrace::kFormat), "FILE");
  const QCommandLineOption verboseOption(
      "verbose", "Also print the state of the connection (Connecting, Connected, Not Connected).");
  const QCommandLineOption hostsOption(
      "hosts",
      "Upgrade every device listed in FILE (- reads standard input): one HOST[:PORT] a "
      "line, # starts a comment. --host may be given many times too.",
      "FILE");
  const QCommandLineOption jobsOption(
      "jobs",
      "With many devices, how many run at once (default: all of them, as many as the limit on "
      "open files allows).",
      "N");
  const QCommandLineOption retryOption(
      "retry", "Try a device that failed again, up to N times, from its greeting (default 0).", "N",
      "0");
  const QCommandLineOption retryDelayOption(
      "retry-delay", "Wait MS milliseconds before trying again (default 1000).", "MS", "1000");
  const QCommandLineOption jsonOption("json", "With many devices, print the table as JSON.");
  parser.addOptions({hostOption, portOption, timeoutOption, forceOption, traceOption, verboseOption,
                     hostsOption, jobsOption, retryOption, retryDelayOption, jsonOption});
  // A returned code ends the command at once with that code; none means the arguments parsed and
  // the checks below follow.
  if (auto code = parseCommandLine(
          parser, args, io,
          "IMAGE (--host HOST[:PORT]... | --hosts FILE) [--port N] [--timeout MS] [--force]\n"
          "       [--trace FILE] [--verbose] [--jobs N] [--retry N] [--retry-delay MS] [--json]",
          "Checks a web image, then sends it to a device in 512-byte blocks, one for each answer\n"
          "of the device. A file that is not a whole web image is refused before any connection\n"
          "is made, unless --force is given.\n"
          "Exits 0 when the device has taken every block of the image, 1 when it did not (no\n"
          "answer in time, connection refused or closed, a block past the end asked for too\n"
          "soon, image refused), 2 on bad usage.\n"
          "With many devices (--host more than once, or --hosts), all run at once in one\n"
          "process, each with its own connection, and a table ends with a row per device:\n"
          "exit 0 when every device took the whole image.\n"))
    return *code;
  if (parser.positionalArguments().size() != 1)
    return usageError(io, kCommand, "give exactly one IMAGE");
  if (!parser.isSet(hostOption) && !parser.isSet(hostsOption))
    return usageError(io, kCommand, "--host HOST or --hosts FILE is required");

  int code = ExitOk;
  // --port stays empty unless given, so targetFrom can tell an explicit port apart and compare it
  // with one given as HOST:PORT.
  const std::optional<QString> port =
      parser.isSet(portOption) ? std::optional(parser.value(portOption)) : std::nullopt;
  QStringList hostTexts = parser.values(hostOption);
  if (parser.isSet(hostsOption)) {
    const QString name = parser.value(hostsOption);
    QFile file;
    // "-" opens standard input instead of a file; the comma expression first sets the name, then
    // opens the file.
    const bool opened = name == "-" ? file.open(stdin, QIODevice::ReadOnly)
                                    : (file.setFileName(name), file.open(QIODevice::ReadOnly));
    if (!opened) return failure(io, kCommand, "cannot read " + name + ": " + file.errorString());
    QString why;
    const auto listed = parseHostsFile(QString::fromUtf8(file.readAll()), name, why);
    if (!listed) return usageError(io, kCommand, "--hosts: " + why);
    // Each listed host becomes --host text again; an IPv6 host gets its brackets back so the
    // port's colon stays apart, and host fe80::1 with port 80 becomes [fe80::1]:80.
    for (const HostPort &h : *listed)
      hostTexts << (h.host.contains(':') ? "[" + h.host + "]" : h.host) +
                       (h.port ? ":" + *h.port : QString());
  }
  QList<Target> targets;
  for (const QString &text : hostTexts) {
    const std::optional<Target> target = targetFrom(text, port, io, code);
    // The first bad host ends the command with the code that targetFrom set.
    if (!target) return code;
    targets << *target;
  }
  // Any one of these switches to rollout mode even for a single device: more than one target,
  // --hosts, --jobs, --json, or --retry given as any text other than "0".
  const bool many = targets.size() > 1 || parser.isSet(hostsOption) || parser.isSet(jobsOption) ||
                    parser.isSet(jsonOption) || parser.value(retryOption) != "0";
  if (many && parser.isSet(traceOption))
    return usageError(io, kCommand, "--trace follows one device; give one --host");
  RolloutOptions rollout;
  // Reads an integer option into `into` and checks it against low..high; on failure it stores the
  // usage error in code and returns false, and the caller then returns code.
  const auto count = [&](const QCommandLineOption &option, int low, int high, int &into) {
    bool ok = false;
    into = parser.value(option).toInt(&ok);
    if (ok && into >= low && into <= high) return true;
    code = usageError(io, kCommand,
                      QStringLiteral("--%1: '%2' is not a number from %3 to %4")
                          .arg(option.names().first(), parser.value(option))
                          .arg(low)
                          .arg(high));
    return false;
  };
  rollout.jobs = int(targets.size());
  if (parser.isSet(jobsOption) && !count(jobsOption, 1, kMostJobs, rollout.jobs)) return code;
  // --retry and --retry-delay always have a value through their defaults, so they are checked even
  // for one device: 0 to 100 retries and 0 to 3,600,000 ms of delay.
  if (!count(retryOption, 0, 100, rollout.retries)) return code;
  if (!count(retryDelayOption, 0, 3600000, rollout.retryDelay)) return code;
  rollout.json = parser.isSet(jsonOption);
  bool ok = false;
  // Read as 64-bit so that a value past the int range is reported instead of wrapped; once within
  // 1 to kMaxTimeout, it fits the int of TransferOptions.
  const qint64 timeout = parser.value(timeoutOption).toLongLong(&ok);
  if (!ok || timeout < 1 || timeout > kMaxTimeout)
    return usageError(io, kCommand,
                      QStringLiteral("--timeout: '%1' is not a whole number of milliseconds "
                                     "from 1 to %2")
                          .arg(parser.value(timeoutOption))
                          .arg(kMaxTimeout));

  // Everything about the image is settled before a connection is made: a device is never
  // used up by a file that was going to be refused anyway.
  const QString path = parser.positionalArguments().first();
  QByteArray image;
  std::optional<ImageContents> contents;
  try {
    // A file far too large to send is refused by its size, never read into memory first.
    if (const QFileInfo file(path); file.isFile() && file.size() >= protocol::kTooBigImage)
      return failure(io, kCommand, statusText("lang_UpTooBig"));
    image = readImageFile(path);
    if (image.isEmpty()) return failure(io, kCommand, path + " is empty: there is nothing to send");
    // Checked again after reading, for a path that is not a regular file, which the size check
    // before reading passes over.
    if (image.size() >= protocol::kTooBigImage)
      return failure(io, kCommand, statusText("lang_UpTooBig"));
    // With --force, contents stays empty and the plan says the file goes as it is; otherwise
    // readImage either describes the image or throws.
    if (!parser.isSet(forceOption)) contents = readImage(image);
  } catch (const WebupError &error) {
    // The --force hint appears only when the file was read, so the error came from checking its
    // contents, not from reading it.
    return failure(io, kCommand,
                   path + ": " + error.message() +
                       (image.isEmpty() ? QString() : QString(" (--force sends a file as it is)")));
  }

  // Opened and truncated only after the image has passed, so a refused image leaves an earlier
  // trace file untouched.
  QFile traceFile(parser.value(traceOption));
  TransferOptions options{int(timeout), parser.isSet(verboseOption), nullptr};
  if (parser.isSet(traceOption)) {
    if (!traceFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
      return failure(
          io, kCommand,
          "cannot write the trace to " + traceFile.fileName() + ": " + traceFile.errorString());
    options.trace = &traceFile;
  }

  if (many) {
    // Of the single-transfer settings, only the timeout is carried into the rollout.
    rollout.timeout = options.timeout;
    // The plan goes to stderr: with --json, stdout holds the table alone.
    io.err << planLine(path, image, contents,
                       Target{{}, {}, QStringLiteral("%1 devices").arg(targets.size())})
           << '\n';
    io.err.flush();
    return upgradeMany(image, targets, rollout, io);
  }
  // With one device the plan goes to stdout, ahead of the ending line.
  io.out << planLine(path, image, contents, targets.first()) << '\n';
  io.out.flush();
  return transfer(image, targets.first(), options, io);
}
