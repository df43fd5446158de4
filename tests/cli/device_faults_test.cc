// webup device --fault, given again and again: every fault applies to the devices it aims at,
// and the start says which device misbehaves and how.
#include <sys/prctl.h>

#include <QProcess>
#include <QTest>
#include <csignal>

#include "core/protocol.h"
#include "support/free_ports.h"
#include "support/layout_image.h"
#include "support/process_lines.h"
#include "support/protocol_client.h"
#include "support/test_image.h"

using namespace protocol;

namespace {
// Two blocks: 512 bytes and 200.
const QByteArray kImage = layoutImage(0x10000, {{"/a.htm", patternImage(712 - 20 - 4 - 7 - 1)}});

// Starts `webup device` with the given arguments. PR_SET_PDEATHSIG makes the kernel kill the
// emulator if the test process dies first. The destructor kills and reaps it, so no device stays
// on these ports after the test.
struct Devices {
  QProcess process;
  explicit Devices(const QStringList &args) {
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    process.start(WEBUP_BINARY, QStringList{"device"} + args);
  }
  ~Devices() {
    process.kill();
    process.waitForFinished();
  }
};
}  // namespace

class DeviceFaultsTest : public QObject {
  Q_OBJECT
 private slots:
  // Ten devices use ports base to base+9. The fault "3,7=slow:10" aims at two devices, so it joins
  // the fault each of them already has and is listed after it, in the order the options came.
  void everyFaultApplies() {
    const int base = freePorts(10);
    QVERIFY(base != 0);
    Devices devices({"--listen", "127.0.0.1:" + QString::number(base), "--count", "10", "--fault",
                     "3=silent", "--fault", "7=close:1", "--fault", "3,7=slow:10", "--fault",
                     "9=split"});
    // Gives the port text of a device by its offset, e.g. base 40000 and offset 9 give "40009".
    const auto port = [base](int offset) { return QString::number(base + offset); };
    QCOMPARE(nextLine(devices.process),
             QByteArray("listening on 127.0.0.1, ports " + port(0).toLatin1() + '-' +
                        port(9).toLatin1() + " (10 devices)"));
    // The start line for each faulted device comes in port order. It says "faults" when a port has
    // two and "fault" when it has one, as for port 9.
    QCOMPARE(nextLine(devices.process),
             "faults of port " + port(3).toLatin1() + ": silent, slow:10");
    QCOMPARE(nextLine(devices.process),
             "faults of port " + port(7).toLatin1() + ": close:1, slow:10");
    QCOMPARE(nextLine(devices.process), "fault of port " + port(9).toLatin1() + ": split");

    // Device 0 carries no fault, so Hello gets Ready as usual.
    ProtocolClient healthy{quint16(base)};
    QCOMPARE(healthy.ask(HelloFrame()), ReadyFrame());
    ProtocolClient silent{quint16(base + 3)};
    // With 500 given as the wait, ask returns an empty array: the silent device sent nothing back.
    QCOMPARE(silent.ask(HelloFrame(), 500), QByteArray());
    ProtocolClient closing{quint16(base + 7)};
    QCOMPARE(closing.ask(HelloFrame()), ReadyFrame());
    // kImage holds two blocks. With close:1, block 0 is still acknowledged, but block 1 gets no
    // answer and the device drops the connection.
    QCOMPARE(closing.ask(DataFrame(0, QByteArrayView(kImage).first(512))), AckFrame(0));
    QCOMPARE(closing.ask(DataFrame(1, QByteArrayView(kImage).sliced(512))), QByteArray());
    QVERIFY(closing.closedByDevice());
  }

  // Faults that aim at every device are said once for all of them.
  void faultsOfEveryDeviceInOneLine() {
    const int base = freePorts(3);
    QVERIFY(base != 0);
    Devices devices({"--listen", "127.0.0.1:" + QString::number(base), "--count", "3", "--fault",
                     "slow:5", "--fault", "double"});
    (void)nextLine(devices.process);
    QCOMPARE(nextLine(devices.process),
             QByteArray("faults of ports " + QByteArray::number(base) + '-' +
                        QByteArray::number(base + 2) + ": slow:5, double"));
  }
};

QTEST_GUILESS_MAIN(DeviceFaultsTest)
#include "device_faults_test.moc"
