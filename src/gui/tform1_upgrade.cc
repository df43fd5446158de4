#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include "gui/dialogs.h"
#include "gui/guarded.h"
#include "gui/panel_bar.h"
#include "gui/tform1.h"
#include "link/upgrade_client.h"

// The upgrade: connects to the device and sends the image held in memory, block by block, the
// way the device asks for them. The rules of the exchange live in the session (core) and what
// the user sees of them in its presenter; CPClnt1 carries out the socket and timer part, and
// showUpgrade shows what each event means to the user: status texts (looked up at the moment
// they are shown, in the language of that moment), the progress bar and the upgrade button.

void TForm1::setAnswerTimeout(int milliseconds) { CPClnt1->setTimeout(milliseconds); }

// Needs a chosen folder and nothing else: the image is not looked at until the device asks for
// it (an empty one halts the transfer then). The click closes any connection still open, reads
// the port and starts to connect; btn_Up stays enabled until the connection is made, so a click
// while an attempt is pending abandons it and starts another.
void TForm1::btn_UpClick() {
  guarded(dialogs(), [this] {
    if (edt_Path->text().isEmpty()) {
      dialogs().showMessage(LangList.GetLang(QStringLiteral("lang_SelectPath")));
      return;
    }
    // A port text that is no integer throws, after the close: the error box names the text.
    // The image handed over is the one in memory now; a build that finishes while connecting
    // replaces it through setImage, and the transfer then keeps what it had when connected.
    const UpgradeShownList refused = CPClnt1->start(edt_Ip->text(), cbbPort->currentText(), WebBuf);
    // What the click says itself is why nothing was started: a port outside 1..65535 (a typing
    // mistake, like the missing folder) or an image too long to number its blocks. The user
    // must see it before trying again, so it is a message box, not a status text that a build
    // would overwrite.
    bool started = true;
    for (const UpgradeShown &action : refused) {
      if (action.kind == UpgradeShown::ShowText) {
        started = false;
        dialogs().showMessage(LangList.GetLang(action.key));
      } else {
        showUpgrade({action});
      }
    }
    // A new transfer has panel 0 empty: the last one's result, shown while this one runs or
    // beside "Not Connected" when it cannot connect, would read as this one's.
    if (started && !stat1->panelText(0).isEmpty()) ShowStatus(QString());
  });
}

// What one input of the link shows, in the order the user must see it: the window's side of the
// design's CPClnt1Connecting, CPClnt1Connect, CPClnt1Read with SendWebUpData, CPClnt1Disconnect,
// CPClnt1Error and tmr_TimeOutTimer. Which event shows what is the presenter's
// (core/upgrade_presenter.h); the client and the session have done the socket's and the timer's
// part. Two ends the user may wonder at: a transfer whose connection is lost or broken keeps the
// button off until its time-out gives it back, and an empty image halts with the bar at 0, the
// button back, nothing said and the connection left open.
void TForm1::showUpgrade(const UpgradeShownList &shown) {
  for (const UpgradeShown &action : shown) {
    switch (action.kind) {
      case UpgradeShown::SetProgress:
        pb_WebUp->setValue(action.value);
        break;
      case UpgradeShown::ShowText:
        stat1->setPanelText(action.value, LangList.GetLang(action.key));
        break;
      case UpgradeShown::EnableButton:
      case UpgradeShown::DisableButton:
        btn_Up->setEnabled(action.kind == UpgradeShown::EnableButton);
        break;
      default:  // the socket's and the timer's part is the client's
        break;
    }
  }
}
