#include "cli/commands/net/upgrade_one.h"

#include <QElapsedTimer>
#include <optional>

#include "cli/commands/net/greeting_probe.h"
#include "cli/text/connection_text.h"
#include "cli/text/error_line.h"
#include "cli/text/frame_trace.h"
#include "cli/text/shown_text.h"
#include "cli/text/upgrade_report.h"
#include "core/protocol.h"
#include "link/epoll_loop.h"
#include "link/host_lookup.h"
#include "link/upgrade_link.h"
#include "link/upgrade_rollout.h"

namespace {
const QString kCommand = "upgrade";

// The lines on stderr while a transfer runs: the progress line redrawn in place on a terminal,
// and the notes that push it down.
class ProgressLines {
 public:
  explicit ProgressLines(CommandIo &io) : io_(io) {}
  void say(const QString &text) {
    clear();
    io_.err << text << '\n';
    io_.err.flush();
  }
  void draw(const UpgradeOutcome &o, double seconds) {
    // At most ten times a second, and only where a person watches.
    if (!io_.errIsTerminal || o.framesSent == 0) return;
    if (drawn_.isValid() && drawn_.elapsed() < 100) return;
    drawn_.start();
    io_.err << '\r' << progressLine(o.sentBytes, o.imageBytes, seconds) << "\x1b[K";
    io_.err.flush();
    shown_ = true;
  }
  void clear() {
    if (!shown_) return;
    io_.err << "\r\x1b[K";
    io_.err.flush();
    shown_ = false;
  }

 private:
  CommandIo &io_;
  QElapsedTimer drawn_;
  bool shown_ = false;
};

class OneTransfer {
 public:
  OneTransfer(const Target &target, const TransferOptions &options, CommandIo &io)
      : target_(target),
        options_(options),
        io_(io),
        lookup_(loop_),
        link_(loop_, lookup_),
        lines_(io) {
    link_.setTimeout(options.timeout);
    link_.setConnectTimeout(options.connectTimeout);
    if (options.trace) trace_.emplace(*options.trace);
    link_.setObserver(observer());
  }

  int run(const QByteArray &image) {
    if (options_.events) options_.events->connecting(target_.shown, 1);
    link_.start(target_.host, target_.portText, image);
    if (link_.session().outcome().kind == UpgradeOutcome::Running) loop_.run();
    lines_.clear();
    return report();
  }

 private:
  UpgradeLink::Observer observer();
  int report();

  const Target &target_;
  const TransferOptions &options_;
  CommandIo &io_;
  EpollLoop loop_;
  HostLookup lookup_;
  UpgradeLink link_;
  ProgressLines lines_;
  QElapsedTimer clock_;
  QString socketReason_;
  std::optional<LinkFailure> failure_;  // the first, for the ending's word
  std::optional<FrameTrace> trace_;
};

UpgradeLink::Observer OneTransfer::observer() {
  UpgradeLink::Observer observer;
  observer.events = [this](UpgradeLink::Input input, const UpgradeEvents &events) {
    // The greeting leaves the moment the connection is made.
    if (input == UpgradeLink::Input::Connected && !clock_.isValid()) clock_.start();
    if (options_.events)
      options_.events->sessionEvents(target_.shown, events, link_.session().outcome());
    if (!options_.verbose) return;
    // What the window's panel 1 would say, said in the same words.
    for (const UpgradeEvent &event : events)
      if (const std::optional<QString> text = connectionText(event)) lines_.say(*text);
  };
  if (trace_) {
    observer.frameSent = [this](const QByteArray &frame) {
      if (frame == protocol::HelloFrame()) trace_->begin();
      trace_->record('>', frame);
    };
    observer.answerReceived = [this](const QByteArray &batch) { trace_->record('<', batch); };
  }
  observer.failed = [this](const LinkFailure &failure) {
    if (socketReason_.isEmpty()) socketReason_ = failure.reason;
    if (!failure_) failure_ = failure;
  };
  observer.changed = [this] {
    const UpgradeOutcome &o = link_.session().outcome();
    if (o.kind != UpgradeOutcome::Running) return loop_.stop();
    lines_.draw(o, clock_.isValid() ? clock_.elapsed() / 1000.0 : 0);
  };
  return observer;
}

int OneTransfer::report() {
  const double seconds = clock_.isValid() ? clock_.nsecsElapsed() / 1e9 : 0;
  const UpgradeOutcome outcome = link_.session().outcome();
  QString said = describeOutcome(outcome, target_.shown, seconds, socketReason_, options_.timeout,
                                 options_.signatureCause);
  if (greetingUnanswered(outcome))
    if (const QString line = webAnswerLine(
            greetingAnswers({{target_.host, quint16(target_.port)}}, probeMs(options_.timeout))
                .value(0));
        !line.isEmpty())
      said = notADeviceText(target_.shown, line, options_.timeout);
  UpgradeEventStream *events = options_.events;
  const QString result = upgradeResult(outcome, failure_);
  // Once, with the count: a device that keeps at it is stopped, and its line says so itself.
  if (outcome.restarts > 0 && outcome.kind != UpgradeOutcome::Looping)
    lines_.say(errorLine(
        kCommand,
        "note: the device restarted the transfer at block 0 " +
            (outcome.restarts == 1 ? QStringLiteral("once") : counted(outcome.restarts, "time"))));
  if (outcome.kind != UpgradeOutcome::Complete) {
    const int code = failure(io_, kCommand, said);
    // A device that took every block and then refused the image serves pages still: the verify
    // says which, the old ones most likely, in the stream too.
    const bool tookAll = outcome.framesSent > 0 && outcome.sentBytes == outcome.imageBytes;
    if (options_.thenVerify && tookAll) {
      const ServedVerdict pages = options_.thenVerify();
      if (events) events->verified(target_.shown, options_.verifyUrl, pages);
    }
    if (events) events->ended(target_.shown, outcome, 1, seconds, said, result);
    return code;
  }
  QTextStream &to = events ? io_.err : io_.out;
  to << escapedText(said) << '\n';
  to.flush();
  if (!options_.thenVerify) {
    if (events) events->ended(target_.shown, outcome, 1, seconds, said, result);
    return ExitOk;
  }
  // The verify is part of the ending: the stream, the exit status and the lines agree.
  const ServedVerdict pages = options_.thenVerify();
  if (events) {
    events->verified(target_.shown, options_.verifyUrl, pages);
    events->ended(target_.shown, outcome, 1, seconds, pages.ok ? said : pages.line, result,
                  pages.ok);
  }
  return pages.ok ? ExitOk : ExitFailed;
}
}  // namespace

int upgradeOne(const QByteArray &image, const Target &target, const TransferOptions &options,
               CommandIo &io) {
  OneTransfer transfer(target, options, io);
  return transfer.run(image);
}
