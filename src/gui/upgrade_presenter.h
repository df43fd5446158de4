#pragma once

#include <QList>
#include <QString>

#include "core/upgrade_session.h"

// One change the window makes to what the user sees.
struct UpgradeShown {
  enum Kind {
    SetProgress,  // value: 0 to 100
    ShowText,     // panel (value: 0 result, 1 connection), key: a language-table key
    EnableButton,
    DisableButton,
  };
  Kind kind;
  int value = 0;
  QString key = {};

  bool operator==(const UpgradeShown &) const = default;
};
using UpgradeShownList = QList<UpgradeShown>;

// Turns the session's events into what the window shows: the panel texts (by language key), the
// progress bar and the upgrade button, in the order the user must see them.
//   Connecting   panel 1 lang_NowConn
//   Connected    panel 1 lang_YesConn, the button off
//   BlockSent    the bar at the share of the image before the block
//   Closed       panel 1 lang_NoConn
//   TimedOut     panel 0 lang_RcvOut, the button on (the bar keeps its share)
//   Ended        complete or ended early: the bar at 0, the button on, panel 0 lang_UpOk;
//                an empty image: the bar at 0, the button on, nothing said;
//                refused: panel 0 lang_PortRange or lang_UpTooBig
// Nothing else is shown.
UpgradeShownList presentUpgrade(const UpgradeEvent &event, const UpgradeOutcome &outcome);
// Every event of a list, in order.
UpgradeShownList presentUpgrade(const UpgradeEvents &events, const UpgradeOutcome &outcome);
