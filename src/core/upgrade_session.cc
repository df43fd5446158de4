// How an upgrade goes, once, for everything that drives it (the window, `webup upgrade`).
//
// The session owns four facts and nothing else: whether there is a link to the device (none, an
// attempt to connect, or open), whether a transfer is under way (`upgrading_`), the answer
// deadline, and from these whether a click is taken (the upgrade button is enabled exactly while
// no transfer is under way). Five situations are reachable, and each fixes all four:
//
//   situation               link     upgrading  deadline  button    panel 1 shows
//   idle                    none     false      none      enabled   lang_NoConn
//   connecting              attempt  false      none      enabled   lang_NowConn
//   awaiting answer         open     true       set       disabled  lang_YesConn
//   halted while connected  open     false      none      enabled   lang_YesConn
//   connection lost         none     true       set       disabled  lang_NoConn
//
// A click closes whatever link there is (a pending attempt is abandoned) and starts a new
// attempt. Once connected, the session starts the transfer, sets the deadline and greets the
// device. From then on the device drives: each batch of bytes that is exactly one answer sends
// the block it asks for and moves the deadline on. A request for a block past the end completes the
// transfer; an empty image cannot be cut, so the session halts with the link open. Bytes that
// are no answer change nothing: the deadline stands, and when it passes the transfer ends. A
// link that ends or fails is Closed; a transfer that loses its link still waits for its
// deadline, so the button comes back on every way out.
//
// Answers count only while a transfer is under way, and a click is taken only while none is, so
// a click can only come in a situation where nothing is being sent.
//
// Nothing here does I/O or reads a clock. The time comes in with the events that need it, and
// deadline() says when the session must next be told the time (timePassed); a call before it
// changes nothing, so an adapter may wake early. A close is a change of state: the session
// says Closed (or Abandon, for an attempt it gives up) and has no link from then on; the
// adapter drops its socket and reports nothing more of it. Events come out in the order the
// user sees them: completion is Ended, then Closed; a time-out is TimedOut, Ended, then Closed.
//
// The session also keeps how the transfer ended (UpgradeOutcome), once per click, and says
// Ended when it is settled. A transfer is complete only when blocks 0 to n - 1 were each sent
// when asked for (since the last ReadyFrame) before the device asked for block n; a request past
// the end that comes sooner ended it early. A link that ends during the transfer ends it there,
// though the window still waits for the deadline as designed. A close or a time-out that comes
// while only the last block's confirmation is missing is marked (lastUnconfirmed): that is how a
// device refuses an image it has taken whole, and the command line says so.
//
// A transfer always ends. A device that keeps starting over, or asks for the same blocks again
// and again, would otherwise hold a client (and a bench's job) for ever: past kMostRestarts
// restarts, or kMostFramesPerBlock frames for each block of the image, the session ends the
// transfer as Looping and closes the link.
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
// An event yields at most a handful of others; room for them up front spares the list from
// growing, a reallocation each time, on every block of a transfer.
UpgradeEvents eventList() {
  UpgradeEvents events;
  events.reserve(4);
  return events;
}
UpgradeEvent plain(UpgradeEvent::Kind kind) { return {kind}; }
bool tooBig(const QByteArray &image) { return image.size() >= protocol::kTooBigImage; }
}  // namespace

UpgradeSession::Situation UpgradeSession::situation() const {
  switch (link_) {
    case Link::Attempt:
      return Connecting;
    case Link::Open:
      return upgrading_ ? AwaitingAnswer : HaltedWhileConnected;
    case Link::None:
      break;
  }
  return upgrading_ ? ConnectionLost : Idle;
}

UpgradeEvents UpgradeSession::startRequested(const QString &host, std::optional<qint64> port,
                                             const QByteArray &image) {
  if (upgrading_) return {};
  UpgradeEvents events = eventList();
  close(events);
  outcome_ = UpgradeOutcome();
  describe(image);
  if (!port) return events;
  if (!isValidPort(*port)) {
    outcome_.refusal = UpgradeOutcome::PortOutOfRange;
    end(UpgradeOutcome::Refused, events);
    return events;
  }
  if (tooBig(image)) {
    outcome_.refusal = UpgradeOutcome::ImageTooLarge;
    end(UpgradeOutcome::Refused, events);
    return events;
  }
  image_ = image;
  link_ = Link::Attempt;
  events << UpgradeEvent{UpgradeEvent::Connect, {}, host, quint16(*port)};
  return events;
}

UpgradeEvents UpgradeSession::connecting() {
  if (link_ != Link::Attempt) return {};
  return {plain(UpgradeEvent::Connecting)};
}

UpgradeEvents UpgradeSession::connected(Clock::time_point now) {
  if (link_ != Link::Attempt) return {};
  link_ = Link::Open;
  UpgradeEvents events = eventList();
  transfer_ = image_;  // shared, not copied: a later build detaches from it
  describe(transfer_);
  inOrder_ = 0;
  if (tooBig(transfer_)) {  // replaced by setImage() while connecting
    outcome_.refusal = UpgradeOutcome::ImageTooLarge;
    end(UpgradeOutcome::Refused, events);
    close(events);
    return events;
  }
  upgrading_ = true;
  deadline_ = now + answerTime_;
  events << plain(UpgradeEvent::Connected);
  events << UpgradeEvent{UpgradeEvent::Send, protocol::HelloFrame()};
  return events;
}

void UpgradeSession::bytesDropped(qint64 count) {
  if (upgrading_ && link_ == Link::Open) outcome_.strayBytes += count;
}

UpgradeEvents UpgradeSession::bytesArrived(const QByteArray &batch, Clock::time_point now) {
  if (!upgrading_ || link_ != Link::Open) return {};
  const protocol::Answer answer = protocol::classifyAnswer(batch);
  if (answer.kind == protocol::Answer::None) {
    // No answer, and ignored as one; kept only to tell a peer that is no device from a mute one.
    outcome_.strayBytes += batch.size();
    const qsizetype room = UpgradeOutcome::kStrayKept - outcome_.strayStart.size();
    if (room > 0) outcome_.strayStart += batch.left(room);
    return {};
  }
  UpgradeEvents events = eventList();
  const quint32 block = protocol::nextBlock(answer);
  if (answer.kind == protocol::Answer::Ready) {
    if (outcome_.framesSent > 0) {
      ++outcome_.restarts;
      events << plain(UpgradeEvent::Restart);
    }
    inOrder_ = 0;
  }
  outcome_.answered = true;
  outcome_.asked = block;
  outcome_.confirmedBytes = std::min<qint64>(protocol::blockOffset(block), transfer_.size());
  const bool more = protocol::blockOffset(block) <= transfer_.size();  // not the end yet
  if (more && (outcome_.restarts > UpgradeOutcome::kMostRestarts ||
               qint64(outcome_.framesSent) >=
                   qint64(UpgradeOutcome::kMostFramesPerBlock) * outcome_.imageBlocks)) {
    stopLooping(events);
    return events;
  }
  sendBlock(block, now, events);
  return events;
}

void UpgradeSession::stopLooping(UpgradeEvents &events) {
  upgrading_ = false;
  deadline_.reset();
  end(UpgradeOutcome::Looping, events);
  close(events);
}

void UpgradeSession::sendBlock(quint32 block, Clock::time_point now, UpgradeEvents &events) {
  const qint64 size = transfer_.size();
  if (protocol::blockOffset(block) > size) {
    upgrading_ = false;
    deadline_.reset();
    end(inOrder_ >= outcome_.imageBlocks ? UpgradeOutcome::Complete : UpgradeOutcome::EndedEarly,
        events);
    close(events);
    return;
  }
  if (size == 0) {  // an empty image: nothing to cut, the link stays open
    upgrading_ = false;
    deadline_.reset();
    end(UpgradeOutcome::EmptyImage, events);
    return;
  }
  deadline_ = now + answerTime_;
  if (block == inOrder_) ++inOrder_;
  ++outcome_.framesSent;
  outcome_.lastSent = block;
  const qint64 offset = protocol::blockOffset(block);
  outcome_.sentBytes = std::min<qint64>(offset + protocol::kBlockSize, size);
  UpgradeEvent frame{UpgradeEvent::Send, protocol::DataFrame(quint16(block), {})};
  frame.payload =
      QByteArray::fromRawData(transfer_.constData() + offset, outcome_.sentBytes - offset);
  events << frame;
  events << UpgradeEvent{UpgradeEvent::BlockSent, {}, {}, 0, block, offset, size};
}

UpgradeEvents UpgradeSession::timePassed(Clock::time_point now) {
  if (!deadline_ || now < *deadline_) return {};
  deadline_.reset();
  upgrading_ = false;
  UpgradeEvents events = eventList();
  events << plain(UpgradeEvent::TimedOut);
  end(UpgradeOutcome::Timeout, events);
  close(events);
  return events;
}

UpgradeEvents UpgradeSession::linkLost() {
  if (link_ == Link::None) return {};
  UpgradeEvents events = eventList();
  const bool attempt = link_ == Link::Attempt;
  link_ = Link::None;
  events << plain(UpgradeEvent::Closed);
  if (attempt) end(UpgradeOutcome::NotConnected, events);
  if (!attempt && upgrading_) end(UpgradeOutcome::DeviceClosed, events);
  return events;
}

void UpgradeSession::close(UpgradeEvents &events) {
  if (link_ == Link::None) return;
  events << plain(link_ == Link::Open ? UpgradeEvent::Closed : UpgradeEvent::Abandon);
  link_ = Link::None;
}

void UpgradeSession::end(UpgradeOutcome::Kind kind, UpgradeEvents &events) {
  if (outcome_.kind != UpgradeOutcome::Running) return;
  outcome_.kind = kind;
  outcome_.lastUnconfirmed =
      (kind == UpgradeOutcome::DeviceClosed || kind == UpgradeOutcome::Timeout) &&
      outcome_.framesSent > 0 && inOrder_ >= outcome_.imageBlocks &&
      outcome_.asked + 1 == outcome_.imageBlocks;
  events << plain(UpgradeEvent::Ended);
}

void UpgradeSession::describe(const QByteArray &image) {
  outcome_.imageBytes = image.size();
  outcome_.imageBlocks = quint32(image.size() / protocol::kBlockSize + 1);
}
