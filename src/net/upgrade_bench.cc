#include "net/upgrade_bench.h"

#include <QTimer>

#include "core/errors.h"
#include "net/descriptor_room.h"
#include "net/upgrade_client.h"

QString UpgradeBench::Device::result() const {
  switch (outcome.kind) {
    case UpgradeOutcome::Complete:
      return "complete";
    case UpgradeOutcome::Timeout:
      return "timeout";
    case UpgradeOutcome::DeviceClosed:
      return "closed";
    case UpgradeOutcome::EndedEarly:
      return "ended early";
    case UpgradeOutcome::NotConnected:
      if (socketError == QAbstractSocket::ConnectionRefusedError) return "refused";
      if (socketError == QAbstractSocket::HostNotFoundError) return "not found";
      return "no connection";
    case UpgradeOutcome::EmptyImage:
    case UpgradeOutcome::Refused:
      return "refused";
    case UpgradeOutcome::Running:
      break;
  }
  return state == Waiting ? "waiting" : "running";
}

UpgradeBench::UpgradeBench(QObject *parent) : QObject(parent) {}
UpgradeBench::~UpgradeBench() = default;

void UpgradeBench::addDevice(const QString &host, const QString &portText, const QString &shown) {
  Device device;
  device.host = host;
  device.portText = portText;
  device.shown = shown;
  devices_.append(device);
  clients_.emplace_back();
}

bool UpgradeBench::allComplete() const {
  for (const Device &device : devices_)
    if (!device.complete()) return false;
  return true;
}

void UpgradeBench::fitToDescriptors() {
  if (fitted_) return;  // once: the jobs said to the user stay what they were
  fitted_ = true;
  const int wanted = int(std::min<qsizetype>(jobs_, devices_.size()));
  if (const DescriptorRoom room = raiseDescriptorLimit(); room.free < wanted) {
    jobs_ = std::max(room.free, 1);
    descriptorLimit_ = room.limit;
  }
}

void UpgradeBench::start(const QByteArray &image) {
  image_ = image;
  fitToDescriptors();
  for (int i = 0; i < devices_.size(); ++i) waiting_.append(i);
  if (devices_.isEmpty()) {
    QMetaObject::invokeMethod(this, &UpgradeBench::finished, Qt::QueuedConnection);
    return;
  }
  launchMore();
}

void UpgradeBench::launchMore() {
  while (!descriptorPause_ && running_ < jobs_ && !waiting_.isEmpty()) launch(waiting_.takeFirst());
}

void UpgradeBench::launch(int index) {
  Device &device = devices_[index];
  if (device.attempts == 0) device.clock.start();
  ++device.attempts;
  ++running_;
  device.state = Device::Running;
  device.outcome = UpgradeOutcome();
  device.socketError = QAbstractSocket::UnknownSocketError;
  device.socketReason.clear();
  device.outOfDescriptors = false;
  auto client = std::make_unique<UpgradeClient>();
  UpgradeClient *c = client.get();
  clients_[index] = std::move(client);
  c->setTimeout(timeout_);
  connect(c, &UpgradeClient::socketFailed, this,
          [this, index](QAbstractSocket::SocketError error, const QString &reason) {
            Device &d = devices_[index];
            if (error == QAbstractSocket::SocketResourceError) d.outOfDescriptors = true;
            if (!d.socketReason.isEmpty()) return;
            d.socketError = error;
            if (error != QAbstractSocket::RemoteHostClosedError) d.socketReason = reason;
          });
  connect(c, &UpgradeClient::progressChanged, this, [this, index, c](int) {
    devices_[index].outcome = c->session().outcome();
    emit deviceChanged(index);
  });
  connect(c, &UpgradeClient::situationChanged, this, [this, index, c](UpgradeSession::Situation) {
    devices_[index].outcome = c->session().outcome();
    if (devices_[index].outcome.kind != UpgradeOutcome::Running) attemptEnded(index);
  });
  emit deviceChanged(index);
  c->start(device.host, device.portText, image_);  // the port was checked when it was named
}

void UpgradeBench::attemptEnded(int index) {
  Device &device = devices_[index];
  if (device.state != Device::Running) return;
  --running_;
  // Inside one of its own signals: it goes quietly now and is deleted once that has returned.
  UpgradeClient *client = clients_[index].release();
  client->disconnect(this);
  client->abandon();
  client->deleteLater();
  device.milliseconds = device.clock.elapsed();
  if (device.outOfDescriptors && device.outcome.kind == UpgradeOutcome::NotConnected &&
      waitForDescriptor(index))
    return;
  if (device.outcome.kind != UpgradeOutcome::Complete && device.attempts <= retries_) {
    device.state = Device::RetryWait;
    emit deviceChanged(index);
    QTimer::singleShot(retryDelay_, this, [this, index] {
      waiting_.prepend(index);  // it has waited longest
      launchMore();
    });
  } else {
    device.state = Device::Done;
    ++done_;
    emit deviceChanged(index);
    emit deviceEnded(index);
  }
  launchMore();
  if (done_ == devices_.size()) emit finished();
}

// Not the device's failure: it goes first once a descriptor is free. What ran until now is what
// fits, so no more than that run from here on. With none of ours running, something else holds
// the descriptors: it looks again every so often, for as long as a device has to answer; past
// that it fails as "no connection". True when the device waits.
bool UpgradeBench::waitForDescriptor(int index) {
  constexpr int kLookAgain = 100;
  Device &device = devices_[index];
  if (running_ == 0 && ++device.descriptorWaits > timeout_ / kLookAgain) return false;
  --device.attempts;
  device.state = Device::Waiting;
  waiting_.prepend(index);
  jobs_ = std::max(running_, 1);
  emit deviceChanged(index);
  if (running_ == 0) {
    // A socket that cannot be made fails inside the launch: without the pause, the loop that
    // launched it would try again at once, and again.
    descriptorPause_ = true;
    QTimer::singleShot(kLookAgain, this, [this] {
      descriptorPause_ = false;
      launchMore();
    });
  }
  return true;
}
