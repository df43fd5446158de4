// How an upgrade goes, once, for everything that drives it (the window, `webup upgrade`).
//
// The session owns four facts and nothing else: whether there is a link to the device (none, an
// attempt to connect, or open), `Upgrading`, whether the answer timer runs, and whether the
// upgrade button is enabled. Five situations are reachable, and each fixes all four:
//
//   situation               link     Upgrading  timer    button    panel 1 shows
//   idle                    none     false      stopped  enabled   lang_NoConn
//   connecting              attempt  false      stopped  enabled   lang_NowConn
//   awaiting answer         open     true       running  disabled  lang_YesConn
//   halted while connected  open     false      stopped  enabled   lang_YesConn
//   connection lost         none     true       running  disabled  lang_NoConn
//
// A click closes whatever link there is (a pending attempt is abandoned) and starts a new
// attempt. Once connected, the session sets Upgrading, disables the button, starts the timer
// and greets the device. From then on the device drives: each batch of bytes that is exactly one
// answer stops the timer and sends the block it asks for, then starts the timer anew. A request
// for a block past the end completes the transfer; an empty image cannot be cut, so the session
// halts with the link open and says nothing. Bytes that are no answer change nothing: the timer
// keeps running and ends the transfer when it fires. A link that ends or fails shows
// lang_NoConn and nothing else; a transfer that loses its link still ends through the timer, so
// the button comes back on every way out.
//
// Answers count only while Upgrading is true. The button is disabled exactly while Upgrading is
// true, so a click can only come in a situation where nothing is being sent.
//
// Closing an open link makes the adapter report disconnected() while it carries out the Close,
// nested inside the action list of the event that asked for it. That is safe because the
// session has finished its own change of state before it returns an action list: the nested
// event sees the final state and only adds lang_NoConn to panel 1, at the point where the Close
// stood. Actions are therefore ordered as the user must see them (completion: progress 0,
// button on, lang_UpOk, then the close and its lang_NoConn). A disconnected() while an attempt
// is pending belongs to the link the click has just closed, and leaves the attempt alone.
//
// The session also keeps how the transfer ended (UpgradeOutcome), for the command line, which
// tells every ending as what it is. It changes no action: the window sees what it always saw. A
// transfer is complete only when blocks 0 to n - 1 were each sent when asked for (since the last
// ReadyFrame) before the device asked for block n; a request past the end that comes sooner
// ended it early. A link that ends during the transfer ends it there, though the window still
// waits for the timer as designed.
//
// Two things are decided here rather than left to chance. The image a transfer sends is the one
// held when its connection was made, kept for the whole transfer, so a build that finishes
// during a transfer cannot splice two images; and an image of 65,535 blocks or more is refused
// at the click, before any connection, because its last block would have no 16-bit number.
#include "core/upgrade_session.h"

#include <algorithm>

#include "core/port_text.h"
#include "core/protocol.h"

using namespace Qt::Literals::StringLiterals;

namespace {
// Keys are literals (u"..."_s), so a text costs no allocation: the session runs once per block.
UpgradeAction text(int panel, const QString &key) {
  return {UpgradeAction::ShowText, {}, {}, 0, panel, key};
}
// An event yields at most a handful of actions; room for them up front spares the list from
// growing, a reallocation each time, on every block of a transfer.
UpgradeActions actionList() {
  UpgradeActions actions;
  actions.reserve(6);
  return actions;
}
UpgradeAction progress(int percent) { return {UpgradeAction::SetProgress, {}, {}, 0, percent}; }
UpgradeAction send(const QByteArray &frame) { return {UpgradeAction::Send, frame}; }
bool tooBig(const QByteArray &image) { return image.size() >= protocol::kTooBigImage; }
}  // namespace

UpgradeSession::Situation UpgradeSession::situation() const {
  switch (link_) {
    case Link::Attempt:
      return Connecting;
    case Link::Open:
      return Upgrading ? AwaitingAnswer : HaltedWhileConnected;
    case Link::None:
      break;
  }
  return Upgrading ? ConnectionLost : Idle;
}

QString UpgradeSession::situationName(Situation situation) {
  static const char *const names[] = {"idle", "connecting", "awaiting answer",
                                      "halted while connected", "connection lost"};
  return QString::fromLatin1(names[situation]);
}

UpgradeActions UpgradeSession::startRequested(const QString &host, std::optional<qint64> port,
                                              const QByteArray &image) {
  if (!buttonEnabled_) return {};
  UpgradeActions actions = actionList();
  close(actions);
  outcome_ = UpgradeOutcome();
  describe(image);
  if (!port) return actions;
  if (!isValidPort(*port)) {
    end(UpgradeOutcome::Refused);
    return actions << text(0, u"lang_PortRange"_s);
  }
  if (tooBig(image)) {
    end(UpgradeOutcome::Refused);
    return actions << text(0, u"lang_UpTooBig"_s);
  }
  image_ = image;
  link_ = Link::Attempt;
  return actions << UpgradeAction{UpgradeAction::Connect, {}, host, quint16(*port)};
}

UpgradeActions UpgradeSession::connecting() {
  if (link_ != Link::Attempt) return {};
  return {text(1, u"lang_NowConn"_s)};
}

UpgradeActions UpgradeSession::connected() {
  if (link_ != Link::Attempt) return {};
  link_ = Link::Open;
  UpgradeActions actions = actionList();
  transfer_ = image_;  // shared, not copied: a later build detaches from it
  describe(transfer_);
  inOrder_ = 0;
  if (tooBig(transfer_)) {  // replaced by setImage() while connecting
    end(UpgradeOutcome::Refused);
    actions << text(0, u"lang_UpTooBig"_s);
    close(actions);
    return actions;
  }
  actions << text(1, u"lang_YesConn"_s);
  Upgrading = true;
  setButton(actions, false);
  startTimer(actions);
  return actions << send(protocol::HelloFrame());
}

UpgradeActions UpgradeSession::bytesArrived(const QByteArray &batch) {
  if (!Upgrading || link_ != Link::Open) return {};
  const protocol::Answer answer = protocol::classifyAnswer(batch);
  if (answer.kind == protocol::Answer::None) return {};
  UpgradeActions actions = actionList();
  stopTimer(actions);
  const quint32 block = protocol::nextBlock(answer);
  if (answer.kind == protocol::Answer::Ready) {
    if (outcome_.framesSent > 0) ++outcome_.restarts;
    inOrder_ = 0;
  }
  outcome_.answered = true;
  outcome_.asked = block;
  outcome_.confirmedBytes = std::min<qint64>(protocol::blockOffset(block), transfer_.size());
  SendWebUpData(block, actions);
  return actions;
}

void UpgradeSession::SendWebUpData(quint32 block, UpgradeActions &actions) {
  const qint64 size = transfer_.size();
  if (protocol::blockOffset(block) > size) {
    end(inOrder_ >= outcome_.imageBlocks ? UpgradeOutcome::Complete : UpgradeOutcome::EndedEarly);
    actions << progress(0);
    Upgrading = false;
    setButton(actions, true);
    actions << text(0, u"lang_UpOk"_s);
    close(actions);
    return;
  }
  const std::optional<int> percent = protocol::percentBefore(block, size);
  if (!percent) {  // an empty image: nothing to cut, nothing said, the link stays open
    end(UpgradeOutcome::EmptyImage);
    actions << progress(0);
    Upgrading = false;
    setButton(actions, true);
    return;
  }
  actions << progress(*percent);
  startTimer(actions);
  if (block == inOrder_) ++inOrder_;
  ++outcome_.framesSent;
  outcome_.lastSent = block;
  outcome_.sentBytes = std::min<qint64>(protocol::blockOffset(block) + protocol::kBlockSize, size);
  actions << send(*protocol::cutBlock(transfer_, block));
}

UpgradeActions UpgradeSession::timerFired() {
  if (!timerRunning_) return {};  // stopped after it had already fired
  timerRunning_ = false;
  end(UpgradeOutcome::Timeout);
  UpgradeActions actions = actionList();
  actions << text(0, u"lang_RcvOut"_s);
  close(actions);
  Upgrading = false;
  setButton(actions, true);
  return actions;
}

UpgradeActions UpgradeSession::disconnected() {
  if (link_ == Link::Open) {
    link_ = Link::None;
    if (Upgrading) end(UpgradeOutcome::DeviceClosed);
  }
  return {text(1, u"lang_NoConn"_s)};
}

UpgradeActions UpgradeSession::socketError() {
  if (link_ == Link::Attempt) end(UpgradeOutcome::NotConnected);
  if (link_ == Link::Open && Upgrading) end(UpgradeOutcome::DeviceClosed);
  UpgradeActions actions = actionList();
  close(actions);
  return actions << text(1, u"lang_NoConn"_s);
}

void UpgradeSession::startTimer(UpgradeActions &actions) {
  // Starting a running timer would not restart its count; the session never needs to.
  if (timerRunning_) return;
  timerRunning_ = true;
  actions << UpgradeAction{UpgradeAction::StartTimer};
}

void UpgradeSession::stopTimer(UpgradeActions &actions) {
  if (!timerRunning_) return;
  timerRunning_ = false;
  actions << UpgradeAction{UpgradeAction::StopTimer};
}

void UpgradeSession::setButton(UpgradeActions &actions, bool enabled) {
  if (buttonEnabled_ == enabled) return;
  buttonEnabled_ = enabled;
  actions << UpgradeAction{enabled ? UpgradeAction::EnableButton : UpgradeAction::DisableButton};
}

void UpgradeSession::close(UpgradeActions &actions) {
  if (link_ == Link::None) return;
  link_ = Link::None;
  actions << UpgradeAction{UpgradeAction::Close};
}

void UpgradeSession::end(UpgradeOutcome::Kind kind) {
  if (outcome_.kind == UpgradeOutcome::Running) outcome_.kind = kind;
}

void UpgradeSession::describe(const QByteArray &image) {
  outcome_.imageBytes = image.size();
  outcome_.imageBlocks = quint32(image.size() / protocol::kBlockSize + 1);
}
