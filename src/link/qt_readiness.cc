#include "link/qt_readiness.h"

#include <QSocketNotifier>
#include <QTimer>

namespace {
class QtWatch : public Readiness::Watch {
 public:
  explicit QtWatch(Readiness::Client &client) : client_(client) {
    timer_->setSingleShot(true);
    timer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer_, &QTimer::timeout, [this] { onTimer(); });
  }
  // Either may be the sender of the signal being handled: they go once it has returned.
  ~QtWatch() override {
    dropNotifiers();
    timer_->stop();
    timer_->disconnect();
    timer_->deleteLater();
  }

  void setDescriptor(int fd, unsigned interest) override {
    if (fd != fd_) {
      dropNotifiers();
      fd_ = fd;
      if (fd >= 0) {
        read_ = notifier(QSocketNotifier::Read, Readiness::Readable);
        write_ = notifier(QSocketNotifier::Write, Readiness::Writable);
      }
    }
    if (read_) read_->setEnabled(interest & Readiness::Readable);
    if (write_) write_->setEnabled(interest & Readiness::Writable);
  }

  // The deadline moves on every block. Re-arming a system timer that often costs more than the
  // block itself, so the timer keeps running when the deadline moves later, and when it fires
  // early it is armed for the rest.
  void setDeadline(std::optional<Readiness::Clock::time_point> deadline) override {
    deadline_ = deadline;
    if (!deadline) return;
    const int rest = remaining();
    if (!timer_->isActive() || timer_->remainingTime() > rest) timer_->start(rest);
  }

 private:
  QSocketNotifier *notifier(QSocketNotifier::Type type, unsigned event) {
    auto *n = new QSocketNotifier(fd_, type);
    n->setEnabled(false);
    QObject::connect(n, &QSocketNotifier::activated, [this, event] { client_.ready(event); });
    return n;
  }
  void dropNotifiers() {
    for (QSocketNotifier *n : {read_, write_}) {
      if (!n) continue;
      n->setEnabled(false);
      n->disconnect();
      n->deleteLater();
    }
    read_ = write_ = nullptr;
    fd_ = -1;
  }
  int remaining() const { return Readiness::millisecondsUntil(*deadline_); }
  void onTimer() {
    if (!deadline_) return;
    if (const int rest = remaining(); rest > 0) return timer_->start(rest);
    deadline_.reset();
    client_.due();
  }

  Readiness::Client &client_;
  int fd_ = -1;
  QSocketNotifier *read_ = nullptr, *write_ = nullptr;
  QTimer *timer_ = new QTimer;
  std::optional<Readiness::Clock::time_point> deadline_;
};
}  // namespace

std::unique_ptr<Readiness::Watch> QtReadiness::watch(Client &client) {
  return std::make_unique<QtWatch>(client);
}

void QtReadiness::post(std::function<void()> job) {
  QMetaObject::invokeMethod(&context_, std::move(job), Qt::QueuedConnection);
}
