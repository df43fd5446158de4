#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include "gui/dialogs.h"
#include "gui/guarded.h"
#include "gui/panel_bar.h"
#include "gui/tform1.h"
#include "gui/upgrade_client.h"

// The upgrade: connects to the device and sends the image held in memory, block by block, the
// way the device asks for them. The rules of the exchange live in the session (core) and what
// the user sees of them in its presenter; CPClnt1 carries out the socket and timer part, and
// each handler here shows what its event means to the user: status texts (looked up at the moment
// they are shown, in the language of that moment), the progress bar and the upgrade button.

void TForm1::connectUpgrade() {
  connect(CPClnt1, &UpgradeClient::connectingShown, this, &TForm1::CPClnt1Connecting);
  connect(CPClnt1, &UpgradeClient::connectedShown, this, &TForm1::CPClnt1Connect);
  connect(CPClnt1, &UpgradeClient::disconnectedShown, this, &TForm1::CPClnt1Disconnect);
  connect(CPClnt1, &UpgradeClient::answerShown, this, &TForm1::CPClnt1Read);
  connect(CPClnt1, &UpgradeClient::errorShown, this, &TForm1::CPClnt1Error);
  connect(CPClnt1, &UpgradeClient::timeoutShown, this, &TForm1::tmr_TimeOutTimer);
}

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

// The attempt reaches the connect stage: panel 1 "Connecting". An empty or unresolvable host
// never gets here.
void TForm1::CPClnt1Connecting(const UpgradeShownList &shown) { showUpgrade(shown); }

// The connection is made: panel 1 "Connected", btn_Up disabled while the transfer runs; the
// client starts tmr_TimeOut and greets the device.
void TForm1::CPClnt1Connect(const UpgradeShownList &shown) { showUpgrade(shown); }

// Whoever ended the connection, panel 1 "Not Connected" and nothing else; a transfer that lost
// its connection still ends by tmr_TimeOut, which gives the button back. A close that another
// event makes (completion, the time-out, a click) comes here right after that event's own
// handler.
void TForm1::CPClnt1Disconnect(const UpgradeShownList &shown) { showUpgrade(shown); }

// An answer of the device while a transfer runs: the session has stopped tmr_TimeOut and cut
// the block asked for. Bytes that are no answer, or any answer while no transfer runs, show
// nothing and never get here.
void TForm1::CPClnt1Read(const UpgradeShownList &shown) { SendWebUpData(shown); }

// One block asked for: the bar shows the share of the image before it while the client sends it
// and starts tmr_TimeOut again. A block past the end completes the transfer: bar 0, btn_Up back,
// panel 0 " Upgrade complete.", then the close (panel 1 "Not Connected"). An empty image
// cannot be cut: bar 0 and btn_Up back, nothing said, the connection left open.
void TForm1::SendWebUpData(const UpgradeShownList &shown) { showUpgrade(shown); }

// A socket failure, handled here and never shown as an error: the connection is closed and
// panel 1 says "Not Connected"; a transfer it breaks ends later by tmr_TimeOut.
void TForm1::CPClnt1Error(const UpgradeShownList &shown) { showUpgrade(shown); }

// No answer in time: panel 0 " receive timeout!" and btn_Up back, then the close (panel 1 "Not
// Connected"). The bar keeps the share it showed last.
void TForm1::tmr_TimeOutTimer(const UpgradeShownList &shown) { showUpgrade(shown); }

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
    }
  }
}
