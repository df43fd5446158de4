#include "link/upgrade_client.h"

UpgradeClient::UpgradeClient(QObject *parent) : QObject(parent) {
  UpgradeLink::Observer observer;
  observer.events = [this](UpgradeLink::Input input, const UpgradeEvents &events) {
    present(input, events);
  };
  observer.frameSent = [this](const QByteArray &frame) { emit frameSent(frame); };
  observer.answerReceived = [this](const QByteArray &batch) { emit answerReceived(batch); };
  link_.setObserver(std::move(observer));
}

// A connection still open at exit is dropped without telling anyone.
UpgradeClient::~UpgradeClient() { link_.abandon(); }

UpgradeShownList UpgradeClient::start(const QString &host, const QString &portText,
                                      const QByteArray &image) {
  clickShown_.clear();
  link_.start(host, portText, image);
  return std::exchange(clickShown_, {});
}

// What the click shows itself goes back to the caller of start(); everything else, a close that
// the click makes included, is shown at once.
void UpgradeClient::present(UpgradeLink::Input input, const UpgradeEvents &events) {
  const UpgradeOutcome &outcome = link_.session().outcome();
  UpgradeShownList shown;
  for (const UpgradeEvent &event : events) {
    const bool clicks = input == UpgradeLink::Input::Click && event.kind != UpgradeEvent::Closed;
    for (const UpgradeShown &change : presentUpgrade(event, outcome)) {
      (clicks ? clickShown_ : shown) << change;
      switch (change.kind) {
        case UpgradeShown::SetProgress:
          emit progressChanged(change.value);
          break;
        case UpgradeShown::ShowText:
          emit textShown(change.value, change.key);
          break;
        case UpgradeShown::EnableButton:
        case UpgradeShown::DisableButton:
          emit buttonEnabledChanged(change.kind == UpgradeShown::EnableButton);
          break;
      }
    }
  }
  if (!shown.isEmpty()) emit eventShown(shown);
}
