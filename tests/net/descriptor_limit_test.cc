// A bench of devices that runs out of descriptors: a device waits for one to come free and then
// takes the image; it never fails for it.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QTest>
#include <memory>
#include <thread>
#include <vector>

#include "link/epoll_loop.h"
#include "link/host_lookup.h"
#include "link/upgrade_rollout.h"
#include "support/device_process.h"
#include "support/layout_image.h"
#include "support/test_image.h"

class DescriptorLimitTest : public QObject {
  Q_OBJECT
 private slots:
  void deviceWaitsForAFreeDescriptor() {
#ifdef __SANITIZE_ADDRESS__
    // Their checks open a pipe to probe memory: with no descriptor free they report errors that
    // are not there.
    QSKIP("the sanitizers need descriptors of their own");
#endif
    std::vector<std::unique_ptr<DeviceProcess>> devices;
    EpollLoop loop;
    HostLookup lookup(loop);
    UpgradeRollout bench(loop, lookup);
    for (int i = 0; i < 3; ++i) {
      devices.push_back(std::make_unique<DeviceProcess>(QStringList()));
      QVERIFY(devices.back()->port != 0);
      const QString port = QString::number(devices.back()->port);
      bench.addDevice("127.0.0.1", port, "127.0.0.1:" + port);
    }
    // A hard limit as low as the soft one, so that nothing can raise it, and every descriptor
    // under it taken; they come free a little later.
    const rlimit low{256, 256};
    QVERIFY(::setrlimit(RLIMIT_NOFILE, &low) == 0);
    QList<int> taken;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken << fd;
    std::thread freeing([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      for (int fd : std::as_const(taken)) ::close(fd);
    });

    bench.run(layoutImage(0x10000, {{"/index.htm", patternImage(2000)}}));
    freeing.join();
    QCOMPARE(bench.descriptorLimit(), 256);
    for (const UpgradeRollout::Device &device : bench.devices()) {
      QVERIFY2(device.complete(), qPrintable(device.shown + ": " + device.result()));
      QCOMPARE(device.attempts, 1);
    }
    for (const auto &device : devices) QCOMPARE(device->finish(), 0);
  }
};

QTEST_GUILESS_MAIN(DescriptorLimitTest)
#include "descriptor_limit_test.moc"
