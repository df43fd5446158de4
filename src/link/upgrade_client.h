#pragma once

#include <QObject>

#include "link/host_lookup.h"
#include "link/qt_readiness.h"
#include "link/upgrade_link.h"

// The upgrade link on the window's event loop, its events as signals: what the user sees
// (progress, texts by language key, the button) for the window to show, and the raw frames and
// failures for whoever logs them.
class UpgradeClient : public QObject {
  Q_OBJECT
 public:
  explicit UpgradeClient(QObject *parent = nullptr);
  ~UpgradeClient() override;

  // The click; see UpgradeLink::start.
  UpgradeActions start(const QString &host, const QString &portText, const QByteArray &image) {
    return link_.start(host, portText, image);
  }
  void setImage(const QByteArray &image) { link_.setImage(image); }
  // Ends whatever is under way at once and tells no one. For a window that is closing.
  void abandon() { link_.abandon(); }
  void setTimeout(int milliseconds) { link_.setTimeout(milliseconds); }
  const UpgradeSession &session() const { return link_.session(); }

 signals:
  void progressChanged(int percent);
  void textShown(int panel, const QString &key);
  void buttonEnabledChanged(bool enabled);
  void failed(const LinkFailure &failure);
  void frameSent(const QByteArray &frame);
  void answerReceived(const QByteArray &batch);
  // After every event, once its actions are carried out.
  void situationChanged(UpgradeSession::Situation situation);

  // The same progress, texts and button changes, one signal per event, for a window that
  // handles each event of its connection and timer in a handler of its own. Each carries what
  // its event shows, in order, and comes once, where the first of those actions stands; a close
  // that the event asks for reports disconnectedShown() nested, from inside the close. So the
  // time-out gives the button back with its text, just before its close rather than after it;
  // no other event can run in between.
  void connectingShown(const UpgradeActions &shown);
  void connectedShown(const UpgradeActions &shown);
  void answerShown(const UpgradeActions &shown);
  void disconnectedShown(const UpgradeActions &shown);
  void errorShown(const UpgradeActions &shown);
  void timeoutShown(const UpgradeActions &shown);

 private:
  void show(UpgradeLink::Event event, const UpgradeActions &shown);

  QtReadiness loop_;
  HostLookup lookup_{loop_};
  UpgradeLink link_{loop_, lookup_};
};
