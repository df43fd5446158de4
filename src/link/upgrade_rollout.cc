#include "link/upgrade_rollout.h"

#include "link/descriptor_room.h"
#include "link/upgrade_link.h"

namespace {
constexpr int kLookAgainMs = 100;
}

QString upgradeResult(const UpgradeOutcome &outcome, const std::optional<LinkFailure> &failure) {
  if (outcome.lastUnconfirmed) return "refused image";
  switch (outcome.kind) {
    case UpgradeOutcome::Complete:
      return "complete";
    case UpgradeOutcome::Timeout:
      return "timeout";
    case UpgradeOutcome::DeviceClosed:
      return "closed";
    case UpgradeOutcome::EndedEarly:
      return "ended early";
    case UpgradeOutcome::Looping:
      return "looping";
    case UpgradeOutcome::NotConnected:
      if (failure && failure->kind == LinkFailure::Refused) return "refused";
      if (failure && failure->kind == LinkFailure::NotFound) return "not found";
      return "no connection";
    case UpgradeOutcome::EmptyImage:
      return "empty image";
    case UpgradeOutcome::Refused:
      return "not sent";
    case UpgradeOutcome::Running:
      break;
  }
  return "running";
}

QString UpgradeRollout::Device::result() const {
  if (notTried) return "not tried";
  if (outcome.kind == UpgradeOutcome::Running && state == Waiting) return "waiting";
  return upgradeResult(outcome, failure);
}

UpgradeRollout::UpgradeRollout(EpollLoop &loop, HostLookup &lookup)
    : loop_(loop),
      lookup_(lookup),
      lookAgain_(loop,
                 [this] {
                   descriptorPause_ = false;
                   launchMore();
                 }),
      sweep_(loop, [this] { ended_.clear(); }) {}

UpgradeRollout::~UpgradeRollout() = default;

void UpgradeRollout::addDevice(const QString &host, const QString &portText, const QString &shown,
                               int attemptsBefore) {
  Device device;
  device.attempts = device.attemptsBefore = attemptsBefore;
  device.host = host;
  device.portText = portText;
  device.shown = shown;
  devices_.append(device);
  links_.emplace_back();
  const int index = int(devices_.size() - 1);
  retryAlarms_.push_back(std::make_unique<Alarm>(loop_, [this, index] {
    waiting_.push_front(index);  // it has waited longest
    launchMore();
  }));
}

bool UpgradeRollout::allComplete() const {
  for (const Device &device : devices_)
    if (!device.complete()) return false;
  return true;
}

void UpgradeRollout::fitToDescriptors() {
  if (fitted_) return;  // once: the jobs said to the user stay what they were
  fitted_ = true;
  const int wanted = int(std::min<qsizetype>(jobs_, devices_.size()));
  jobs_ = std::max(wanted, 1);
  if (const DescriptorRoom room = raiseDescriptorLimit(); room.free < wanted) {
    jobs_ = std::max(room.free, 1);
    descriptorLimit_ = room.limit;
  }
}

void UpgradeRollout::run(const QByteArray &image) {
  image_ = image;
  fitToDescriptors();
  for (int i = 0; i < devices_.size(); ++i) waiting_.push_back(i);
  if (devices_.isEmpty()) return;
  launchMore();
  if (done_ < devices_.size()) loop_.run();
  ended_.clear();
}

// An attempt can end inside its own launch (a refused connection, no descriptor); the launch
// that follows is then this loop's, not a call deeper down.
void UpgradeRollout::launchMore() {
  if (launching_) return;
  launching_ = true;
  while (!descriptorPause_ && running_ < jobs_ && !waiting_.empty()) {
    const int index = waiting_.front();
    waiting_.pop_front();
    launch(index);
  }
  launching_ = false;
}

void UpgradeRollout::changed(int index) {
  if (observer_.deviceChanged) observer_.deviceChanged(index);
}

void UpgradeRollout::launch(int index) {
  Device &device = devices_[index];
  if (device.attempts == device.attemptsBefore) device.began = loop_.now();
  ++device.attempts;
  ++running_;
  device.state = Device::Running;
  device.outcome = UpgradeOutcome();
  device.failure.reset();
  device.outOfDescriptors = false;
  auto link = std::make_unique<UpgradeLink>(loop_, lookup_);
  UpgradeLink *l = link.get();
  links_[index] = std::move(link);
  l->setTimeout(timeout_);
  l->setConnectTimeout(connectTimeout_);
  UpgradeLink::Observer observer;
  observer.failed = [this, index](const LinkFailure &failure) {
    Device &d = devices_[index];
    if (failure.kind == LinkFailure::NoDescriptor) d.outOfDescriptors = true;
    if (!d.failure) d.failure = failure;
  };
  observer.events = [this, index, l](UpgradeLink::Input, const UpgradeEvents &events) {
    if (observer_.events) observer_.events(index, events, l->session().outcome());
  };
  observer.changed = [this, index, l] {
    Device &d = devices_[index];
    d.outcome = l->session().outcome();
    if (d.outcome.kind != UpgradeOutcome::Running) attemptEnded(index);
  };
  l->setObserver(std::move(observer));
  changed(index);
  l->start(device.host, device.portText, image_);  // the port was checked when it was named
}

void UpgradeRollout::attemptEnded(int index) {
  Device &device = devices_[index];
  if (device.state != Device::Running) return;
  --running_;
  // Inside one of its own calls: it goes quietly now and is freed once that has returned.
  std::unique_ptr<UpgradeLink> link = std::move(links_[index]);
  link->setObserver({});
  link->abandon();
  ended_.push_back(std::move(link));
  sweep_.after(std::chrono::milliseconds(0));
  using namespace std::chrono;
  device.milliseconds = duration_cast<milliseconds>(loop_.now() - device.began).count();
  if (device.outOfDescriptors && device.outcome.kind == UpgradeOutcome::NotConnected &&
      waitForDescriptor(index))
    return;
  if (device.outcome.kind != UpgradeOutcome::Complete && device.attempts <= retries_) {
    device.state = Device::RetryWait;
    changed(index);
    retryAlarms_[index]->after(milliseconds(retryDelay_));
  } else {
    device.state = Device::Done;
    ++done_;
    changed(index);
    if (observer_.deviceEnded) observer_.deviceEnded(index);
    failed_ += !device.complete();
    if (maxFailures_ > 0 && failed_ >= maxFailures_) endWaiting();
  }
  launchMore();
  if (done_ == devices_.size()) loop_.stop();
}

// The devices still waiting for their first launch end, not tried; those between attempts go on.
void UpgradeRollout::endWaiting() {
  const std::deque<int> waiting = std::move(waiting_);
  waiting_.clear();
  for (const int index : waiting) {
    Device &device = devices_[index];
    if (device.attempts != device.attemptsBefore) {
      waiting_.push_back(index);
      continue;
    }
    device.notTried = true;
    device.state = Device::Done;
    ++done_;
    changed(index);
    if (observer_.deviceEnded) observer_.deviceEnded(index);
  }
}

// Not the device's failure: it goes first once a descriptor is free. What ran until now is what
// fits, so no more than that run from here on. With none of ours running, something else holds
// the descriptors: it looks again every so often, for as long as a device has to answer; past
// that it fails as "no connection". True when the device waits.
bool UpgradeRollout::waitForDescriptor(int index) {
  Device &device = devices_[index];
  if (running_ == 0 && ++device.descriptorWaits > timeout_ / kLookAgainMs) return false;
  --device.attempts;
  device.state = Device::Waiting;
  waiting_.push_front(index);
  jobs_ = std::max(running_, 1);
  changed(index);
  if (running_ == 0) {
    // A socket that cannot be made fails inside the launch: without the pause, the loop that
    // launched it would try again at once, and again.
    descriptorPause_ = true;
    lookAgain_.after(std::chrono::milliseconds(kLookAgainMs));
  }
  return true;
}
