/*
 * Maps each session event to the ordered changes it makes to the bar, the two status panels and
 * the upgrade button, using the session's outcome for an Ended event. The list overload joins the
 * per-event lists in event order.
 */
#include "gui/upgrade_presenter.h"

#include "core/protocol.h"

using namespace Qt::Literals::StringLiterals;

namespace {
// Keys are literals (u"..."_s), so a text costs no allocation: this runs once per block.
UpgradeShown text(int panel, const QString &key) { return {UpgradeShown::ShowText, panel, key}; }
UpgradeShown progress(int percent) { return {UpgradeShown::SetProgress, percent}; }
const UpgradeShown kButtonOn{UpgradeShown::EnableButton}, kButtonOff{UpgradeShown::DisableButton};

UpgradeShownList ended(const UpgradeOutcome &outcome) {
  switch (outcome.kind) {
    case UpgradeOutcome::Complete:
    case UpgradeOutcome::EndedEarly:
      // Complete and EndedEarly look the same to the user: bar at 0, button back, the success text
      // in panel 0.
      return {progress(0), kButtonOn, text(0, u"lang_UpOk"_s)};
    case UpgradeOutcome::EmptyImage:
      return {progress(0), kButtonOn};
    case UpgradeOutcome::Looping:  // the session stopped it: no time-out will come
      return {progress(0), kButtonOn, text(0, u"lang_UpLoop"_s)};
    case UpgradeOutcome::Refused:
      // A refusal sets only a text, with no bar or button change; the window's click handler turns
      // such a text into a message box.
      return {text(0, outcome.refusal == UpgradeOutcome::PortOutOfRange ? u"lang_PortRange"_s
                                                                        : u"lang_UpTooBig"_s)};
    case UpgradeOutcome::Running:  // a time-out is told by TimedOut, a lost link by Closed
    case UpgradeOutcome::DeviceClosed:
    case UpgradeOutcome::Timeout:
    case UpgradeOutcome::NotConnected:
      return {};
  }
  return {};
}
}  // namespace

UpgradeShownList presentUpgrade(const UpgradeEvent &event, const UpgradeOutcome &outcome) {
  switch (event.kind) {
    case UpgradeEvent::Connecting:
      return {text(1, u"lang_NowConn"_s)};
    case UpgradeEvent::Connected:
      return {text(1, u"lang_YesConn"_s), kButtonOff};
    case UpgradeEvent::BlockSent:
      // When percentBefore gives no value the bar goes to 0.
      return {progress(protocol::percentBefore(event.block, event.total).value_or(0))};
    case UpgradeEvent::Closed:
      return {text(1, u"lang_NoConn"_s)};
    case UpgradeEvent::TimedOut:
      return {text(0, u"lang_RcvOut"_s), kButtonOn};
    case UpgradeEvent::Ended:
      return ended(outcome);
    case UpgradeEvent::Connect:  // the link's own business: nothing shows
    case UpgradeEvent::Abandon:
    case UpgradeEvent::Send:
    case UpgradeEvent::Restart:
      return {};
  }
  // Reached only by a kind value outside the enumerators handled above.
  return {};
}

UpgradeShownList presentUpgrade(const UpgradeEvents &events, const UpgradeOutcome &outcome) {
  UpgradeShownList shown;
  for (const UpgradeEvent &event : events) shown << presentUpgrade(event, outcome);
  return shown;
}
