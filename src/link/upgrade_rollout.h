#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/protocol.h"
#include "core/upgrade_session.h"
#include "link/alarm.h"
#include "link/epoll_loop.h"
#include "link/host_lookup.h"
#include "link/link_failure.h"

class UpgradeLink;

// How a device's upgrade ended, in one word for the table, --json and --events alike:
// "complete", "timeout", "closed", "ended early", "looping", "refused image" (every block
// taken, the last one unconfirmed: see UpgradeOutcome::lastUnconfirmed), "refused" (the
// connection), "not found" (the name), "no connection" (any other failure to connect), "empty
// image", "not sent" (refused before connecting: a port out of range, an image too large),
// "running"; and "not tried" for a device never launched (see setMaxFailures).
QString upgradeResult(const UpgradeOutcome &outcome, const std::optional<LinkFailure> &failure);

// Many devices upgraded with one image, on one epoll loop: a link (its own session and socket)
// per device that runs, at most `jobs` at a time, each failed attempt tried again up to
// `retries` times, from the greeting. The image is shared by all of them, never copied; a
// device that fails never touches another. The links do not know there are others.
//
// No device fails for want of a descriptor: no more run at once than the limit on open files
// leaves room for, and an attempt that meets the limit anyway (EMFILE) is no attempt: the
// device waits until another one's connection has closed.
class UpgradeRollout {
 public:
  struct Device {
    QString host;
    QString portText;
    QString shown;  // as the user named it, with the port
    enum State { Waiting, Running, RetryWait, Done };
    State state = Waiting;
    UpgradeOutcome outcome;              // of the latest attempt; while running, its progress
    std::optional<LinkFailure> failure;  // the latest attempt's first, if it had one
    int attempts = 0;
    int attemptsBefore = 0;
    qint64 milliseconds = 0;  // from the first attempt to the end of the last
    Readiness::Clock::time_point began{};

    bool notTried = false;          // never launched: the failures had reached setMaxFailures()
    bool outOfDescriptors = false;  // the latest attempt could not open a socket
    int descriptorWaits = 0;        // looks for a free descriptor while none of ours ran

    bool complete() const { return state == Done && outcome.kind == UpgradeOutcome::Complete; }
    // upgradeResult() of the latest attempt, or "waiting" before the first.
    QString result() const;
  };
  struct Observer {
    std::function<void(int index)> deviceChanged;  // a state, not each block
    std::function<void(int index)> deviceEnded;    // for good, after its last attempt
    // The session's events of a device's attempt, as they come (see UpgradeLink::Observer),
    // with the attempt's outcome so far.
    std::function<void(int index, const UpgradeEvents &events, const UpgradeOutcome &now)> events;
  };

  UpgradeRollout(EpollLoop &loop, HostLookup &lookup);
  ~UpgradeRollout();

  // attemptsBefore: those an earlier rollout made (its pages did not verify); they count
  // against the retries.
  void addDevice(const QString &host, const QString &portText, const QString &shown,
                 int attemptsBefore = 0);
  void setJobs(int jobs) { jobs_ = jobs; }
  void setRetries(int retries, int delayMilliseconds) {
    retries_ = retries;
    retryDelay_ = delayMilliseconds;
  }
  // Once this many devices have failed for good, no device that has not started is launched;
  // those end at once, not tried. 0: no such bound.
  void setMaxFailures(int failures) { maxFailures_ = failures; }
  void setTimeout(int milliseconds) { timeout_ = milliseconds; }
  void setConnectTimeout(int milliseconds) { connectTimeout_ = milliseconds; }
  void setObserver(Observer observer) { observer_ = std::move(observer); }

  // Raises the limit on open files as far as it goes and holds the jobs to what fits under it;
  // run() does it too, so calling it first only lets a caller tell the user before it starts.
  void fitToDescriptors();
  // Upgrades every device, on the loop, and returns when the last one has ended.
  void run(const QByteArray &image);
  const QList<Device> &devices() const { return devices_; }
  int running() const { return running_; }
  // Set by fitToDescriptors() when the limit on open files holds the jobs below what was asked:
  // that limit, and the jobs that fit under it. Zero otherwise.
  int descriptorLimit() const { return descriptorLimit_; }
  int jobs() const { return jobs_; }
  bool allComplete() const;

 private:
  void launchMore();
  void launch(int index);
  void attemptEnded(int index);
  bool waitForDescriptor(int index);
  void changed(int index);
  void endWaiting();

  EpollLoop &loop_;
  HostLookup &lookup_;
  Observer observer_;
  QByteArray image_;
  QList<Device> devices_;
  std::vector<std::unique_ptr<UpgradeLink>> links_;  // one slot per device, while it runs
  std::vector<std::unique_ptr<Alarm>> retryAlarms_;
  std::vector<std::unique_ptr<UpgradeLink>> ended_;  // links whose own call is still returning
  int jobs_ = 1 << 30, retries_ = 0, retryDelay_ = 1000, timeout_ = protocol::kAnswerMs,
      connectTimeout_ = 0;
  std::deque<int> waiting_;  // devices to launch as slots free up, in order
  int running_ = 0, done_ = 0, failed_ = 0, maxFailures_ = 0;
  int descriptorLimit_ = 0;
  bool fitted_ = false;
  bool launching_ = false;
  bool descriptorPause_ = false;  // no launch until a look for a free descriptor is due
  Alarm lookAgain_;
  Alarm sweep_;  // frees the links in ended_ from the loop, outside their calls
};
