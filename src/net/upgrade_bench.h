#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <memory>
#include <vector>

#include "core/upgrade_session.h"

class UpgradeClient;

// Many devices upgraded with one image, in one event loop: a client (its own session and
// socket) per device that runs, at most `jobs` at a time, each failed attempt tried again up to
// `retries` times, from the greeting. The image is shared by all of them, never copied; a
// device that fails never touches another. The clients do not know there are others.
//
// No device fails for want of a descriptor: no more run at once than the limit on open files
// leaves room for, and an attempt that meets the limit anyway (EMFILE) is no attempt: the
// device waits until another one's connection has closed.
class UpgradeBench : public QObject {
  Q_OBJECT
 public:
  struct Device {
    QString host;
    QString portText;
    QString shown;  // as the user named it, with the port
    enum State { Waiting, Running, RetryWait, Done };
    State state = Waiting;
    UpgradeOutcome outcome;  // of the latest attempt; while running, its progress
    QAbstractSocket::SocketError socketError = QAbstractSocket::UnknownSocketError;
    QString socketReason;
    int attempts = 0;
    qint64 milliseconds = 0;  // from the first attempt to the end of the last
    QElapsedTimer clock;

    bool outOfDescriptors = false;  // the latest attempt could not open a socket
    int descriptorWaits = 0;        // looks for a free descriptor while none of ours ran

    bool complete() const { return state == Done && outcome.kind == UpgradeOutcome::Complete; }
    // "complete", "timeout", "closed", "refused", "not found", "ended early", "no connection".
    QString result() const;
  };

  explicit UpgradeBench(QObject *parent = nullptr);
  ~UpgradeBench() override;

  void addDevice(const QString &host, const QString &portText, const QString &shown);
  void setJobs(int jobs) { jobs_ = jobs; }
  void setRetries(int retries, int delayMilliseconds) {
    retries_ = retries;
    retryDelay_ = delayMilliseconds;
  }
  void setTimeout(int milliseconds) { timeout_ = milliseconds; }

  // Raises the limit on open files as far as it goes and holds the jobs to what fits under it;
  // start() does it too, so calling it first only lets a caller tell the user before it starts.
  void fitToDescriptors();
  void start(const QByteArray &image);
  const QList<Device> &devices() const { return devices_; }
  int running() const { return running_; }
  // Set by fitToDescriptors() when the limit on open files holds the jobs below what was asked:
  // that limit, and the jobs that fit under it. Zero otherwise.
  int descriptorLimit() const { return descriptorLimit_; }
  int jobs() const { return jobs_; }
  bool allComplete() const;

 signals:
  void deviceChanged(int index);  // a state, or a block sent
  void deviceEnded(int index);    // for good, after its last attempt
  void finished();

 private:
  void launchMore();
  void launch(int index);
  void attemptEnded(int index);
  bool waitForDescriptor(int index);

  QByteArray image_;
  QList<Device> devices_;
  std::vector<std::unique_ptr<UpgradeClient>> clients_;  // one slot per device, while it runs
  int jobs_ = 256, retries_ = 0, retryDelay_ = 1000, timeout_ = 3000;
  QList<int> waiting_;  // devices to launch as slots free up, in order
  int running_ = 0, done_ = 0;
  int descriptorLimit_ = 0;
  bool fitted_ = false;
  bool descriptorPause_ = false;  // no launch until a look for a free descriptor is due
};
