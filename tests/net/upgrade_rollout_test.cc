// The runner of many upgrades on one epoll loop, with its host lookup seamed: a name whose
// lookup never comes back holds up no other device.
#include "link/upgrade_rollout.h"

#include <QTest>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "link/epoll_loop.h"
#include "link/host_lookup.h"
#include "support/device_process.h"
#include "support/layout_image.h"
#include "support/test_image.h"

namespace {
// A resolver where "hangs.test" takes until it is let go and then is not found, and every other
// name is 127.0.0.1.
struct SlowResolver {
  std::mutex lock;
  std::condition_variable changed;
  bool letGo = false;
  int hanging = 0;

  LookupResult resolve(const QByteArray &host, quint16 port) {
    if (host != "hangs.test") return {{*HostLookup::numeric("127.0.0.1", port)}, {}};
    std::unique_lock held(lock);
    ++hanging;
    changed.wait_for(held, std::chrono::seconds(30), [this] { return letGo; });
    return {{}, QStringLiteral("Host not found")};
  }
  void release() {
    const std::lock_guard held(lock);
    letGo = true;
    changed.notify_all();
  }
};
}  // namespace

class UpgradeRolloutTest : public QObject {
  Q_OBJECT
 private slots:
  void aHangingLookupDelaysNoOtherDevice() {
    std::vector<std::unique_ptr<DeviceProcess>> devices;
    auto resolver = std::make_shared<SlowResolver>();
    EpollLoop loop;
    HostLookup lookup(loop, [resolver](const QByteArray &host, quint16 port) {
      return resolver->resolve(host, port);
    });
    UpgradeRollout rollout(loop, lookup);
    rollout.addDevice("hangs.test", "1501", "hangs.test:1501");
    for (int i = 0; i < 3; ++i) {
      devices.push_back(std::make_unique<DeviceProcess>(QStringList()));
      QVERIFY(devices.back()->port != 0);
      const QString port = QString::number(devices.back()->port);
      rollout.addDevice("device.test", port, "device.test:" + port);
    }
    // The hanging lookup is let go only once every other device has ended: if they waited for
    // it, they would still be waiting.
    int othersEnded = 0;
    bool endedWhileHanging = true;
    UpgradeRollout::Observer observer;
    observer.deviceEnded = [&](int index) {
      if (index == 0) return;
      {
        const std::lock_guard held(resolver->lock);
        endedWhileHanging = endedWhileHanging && resolver->hanging == 1 && !resolver->letGo;
      }
      if (++othersEnded == 3) resolver->release();
    };
    rollout.setObserver(observer);
    rollout.run(layoutImage(0x10000, {{"/index.htm", patternImage(3000)}}));

    QVERIFY(endedWhileHanging);
    for (int i = 1; i < 4; ++i)
      QVERIFY2(rollout.devices()[i].complete(), qPrintable(rollout.devices()[i].result()));
    QCOMPARE(rollout.devices()[0].result(), QStringLiteral("not found"));
    for (const auto &device : devices) QCOMPARE(device->finish(), 0);
  }
};

QTEST_GUILESS_MAIN(UpgradeRolloutTest)
#include "upgrade_rollout_test.moc"
