#pragma once

#include <QObject>

#include "core/upgrade_presenter.h"
#include "link/host_lookup.h"
#include "link/qt_readiness.h"
#include "link/upgrade_link.h"

// The upgrade link on the window's event loop, what the user sees of it as signals: the
// presenter's progress, texts (by language key) and button, and the raw frames for whoever logs
// them.
class UpgradeClient : public QObject {
  Q_OBJECT
 public:
  explicit UpgradeClient(QObject *parent = nullptr);
  ~UpgradeClient() override;

  // The click; see UpgradeLink::start. Returns what the click itself shows: a refusal.
  UpgradeShownList start(const QString &host, const QString &portText, const QByteArray &image);
  void setImage(const QByteArray &image) { link_.setImage(image); }
  // Ends whatever is under way at once and tells no one. For a window that is closing.
  void abandon() { link_.abandon(); }
  void setTimeout(int milliseconds) { link_.setTimeout(milliseconds); }
  const UpgradeSession &session() const { return link_.session(); }

 signals:
  void progressChanged(int percent);
  void textShown(int panel, const QString &key);
  void buttonEnabledChanged(bool enabled);
  void frameSent(const QByteArray &frame);
  void answerReceived(const QByteArray &batch);

  // The same progress, texts and button changes, all that one input of the link shows, in
  // order, for a window that shows them in one place. A close that the session makes itself (at
  // completion, at the time-out, at a click) comes after what the event that made it shows: the
  // time-out gives the button back with its text, then the close says "Not Connected". What a
  // click shows itself, a refusal, is start()'s result instead.
  void eventShown(const UpgradeShownList &shown);

 private:
  void present(UpgradeLink::Input input, const UpgradeEvents &events);

  QtReadiness loop_;
  HostLookup lookup_{loop_};
  UpgradeLink link_{loop_, lookup_};
  UpgradeShownList clickShown_;  // what the click being handled shows itself
};
