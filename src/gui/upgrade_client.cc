/*
 * Runs the upgrade link on the window's event loop and turns each batch of session events into
 * signals. present() maps every event through presentUpgrade and groups consecutive results by the
 * handler that must show them. show() emits the per-change signals, then the one per-handler
 * signal. What a click shows is gathered in clickShown_ during start() and handed back to its
 * caller instead.
 */
#include "gui/upgrade_client.h"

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
  // Cleared first so that only what this call's link_.start() reports under Input::Click comes
  // back; the exchange leaves it empty for the next click.
  clickShown_.clear();
  link_.start(host, portText, image);
  return std::exchange(clickShown_, {});
}

namespace {
using Input = UpgradeLink::Input;
}

// Each event goes to the handler of what the link saw, except a close that the session made
// itself, which the window handles as a disconnection.
void UpgradeClient::present(Input input, const UpgradeEvents &events) {
  const auto handlerOf = [input](const UpgradeEvent &event) {
    // A Closed caused by a click, an answer or the timer is the session closing the link itself,
    // so it goes to the disconnection handler; after Lost or Failed it stays with that input's
    // handler.
    if (event.kind == UpgradeEvent::Closed && input != Input::Lost && input != Input::Failed)
      return Handler::Disconnected;
    switch (input) {
      case Input::Click:
        return Handler::Click;
      case Input::Connecting:
        return Handler::Connecting;
      case Input::Connected:
        return Handler::Connected;
      case Input::Answer:
        return Handler::Answer;
      case Input::Lost:
        return Handler::Disconnected;
      case Input::Failed:
        return Handler::Error;
      case Input::Timer:
        break;
    }
    return Handler::Timeout;
  };
  const UpgradeOutcome &outcome = link_.session().outcome();
  UpgradeShownList group;
  Handler current = Handler::Click;
  for (const UpgradeEvent &event : events) {
    const UpgradeShownList shown = presentUpgrade(event, outcome);
    // Events that show nothing are skipped, so they never split a group.
    if (shown.isEmpty()) continue;
    const Handler handler = handlerOf(event);
    // A group is sent when the handler changes, keeping event order: a Timer batch of TimedOut
    // then Closed sends timeoutShown with the text and the button, then disconnectedShown with
    // "Not Connected".
    if (!group.isEmpty() && handler != current) show(current, std::exchange(group, {}));
    current = handler;
    group << shown;
  }
  if (!group.isEmpty()) show(current, group);
}

void UpgradeClient::show(Handler handler, const UpgradeShownList &shown) {
  if (handler == Handler::Click) clickShown_ << shown;  // the caller of start() gets it back
  for (const UpgradeShown &change : shown) {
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
  switch (handler) {
    case Handler::Connecting:
      emit connectingShown(shown);
      break;
    case Handler::Connected:
      emit connectedShown(shown);
      break;
    case Handler::Answer:
      emit answerShown(shown);
      break;
    case Handler::Disconnected:
      emit disconnectedShown(shown);
      break;
    case Handler::Error:
      emit errorShown(shown);
      break;
    case Handler::Timeout:
      emit timeoutShown(shown);
      break;
    case Handler::Click:
      break;
  }
}
