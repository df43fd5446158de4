#include "link/upgrade_client.h"

UpgradeClient::UpgradeClient(QObject *parent) : QObject(parent) {
  UpgradeLink::Observer observer;
  observer.shown = [this](UpgradeLink::Event event, const UpgradeActions &shown) {
    show(event, shown);
  };
  observer.frameSent = [this](const QByteArray &frame) { emit frameSent(frame); };
  observer.answerReceived = [this](const QByteArray &batch) { emit answerReceived(batch); };
  observer.failed = [this](const LinkFailure &failure) { emit failed(failure); };
  observer.changed = [this] { emit situationChanged(link_.session().situation()); };
  link_.setObserver(std::move(observer));
}

// A connection still open at exit is dropped without telling anyone.
UpgradeClient::~UpgradeClient() { link_.abandon(); }

void UpgradeClient::show(UpgradeLink::Event event, const UpgradeActions &shown) {
  for (const UpgradeAction &action : shown) {
    switch (action.kind) {
      case UpgradeAction::SetProgress:
        emit progressChanged(action.value);
        break;
      case UpgradeAction::ShowText:
        emit textShown(action.value, action.key);
        break;
      case UpgradeAction::EnableButton:
      case UpgradeAction::DisableButton:
        emit buttonEnabledChanged(action.kind == UpgradeAction::EnableButton);
        break;
      default:
        break;
    }
  }
  switch (event) {
    case UpgradeLink::Event::Click:  // the caller of start() gets it back
      break;
    case UpgradeLink::Event::Connecting:
      emit connectingShown(shown);
      break;
    case UpgradeLink::Event::Connected:
      emit connectedShown(shown);
      break;
    case UpgradeLink::Event::Answer:
      emit answerShown(shown);
      break;
    case UpgradeLink::Event::Disconnected:
      emit disconnectedShown(shown);
      break;
    case UpgradeLink::Event::Error:
      emit errorShown(shown);
      break;
    case UpgradeLink::Event::Timeout:
      emit timeoutShown(shown);
      break;
  }
}
