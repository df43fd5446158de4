#pragma once

#include <QObject>

#include "gui/upgrade_presenter.h"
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
  // For tests and the benchmarks, which follow a transfer piece by piece; the window takes the
  // per-event signals below.
  void progressChanged(int percent);
  void textShown(int panel, const QString &key);
  void buttonEnabledChanged(bool enabled);
  void frameSent(const QByteArray &frame);
  void answerReceived(const QByteArray &batch);

  // The same progress, texts and button changes, for a window that handles each event of its
  // connection and timer in a handler of its own. Each carries what its event shows, in order.
  // The link the session closes itself (at completion, at the time-out, at a click) shows as
  // disconnectedShown(), after what the event that closed it shows: the time-out gives the
  // button back with its text, then the close says "Not Connected".
  void connectingShown(const UpgradeShownList &shown);
  void connectedShown(const UpgradeShownList &shown);
  void answerShown(const UpgradeShownList &shown);
  void disconnectedShown(const UpgradeShownList &shown);
  void errorShown(const UpgradeShownList &shown);
  void timeoutShown(const UpgradeShownList &shown);

 private:
  enum class Handler { Click, Connecting, Connected, Answer, Disconnected, Error, Timeout };
  void present(UpgradeLink::Input input, const UpgradeEvents &events);
  void show(Handler handler, const UpgradeShownList &shown);

  QtReadiness loop_;
  HostLookup lookup_{loop_};
  UpgradeLink link_{loop_, lookup_};
  UpgradeShownList clickShown_;  // what the click being handled shows itself
};
