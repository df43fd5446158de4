/*
 * Checks parseFault, which turns the text of a device fault into a kind and a count, or refuses
 * it; each row gives the text and the expected result.
 */
#include "cli/options/fault_option.h"

#include <QTest>

// The fault grammar of `webup device --fault`; upgrade_command holds its refusals' words.
class FaultOptionTest : public QObject {
  Q_OBJECT
 private slots:
  void parseFault_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("kind");  // -1: refused
    // -1 where the text carries no count; split takes one optionally.
    QTest::addColumn<int>("n");
    using F = DeviceFault;
    QTest::newRow("silent") << "silent" << int(F::Silent) << -1;
    QTest::newRow("split") << "split" << int(F::Split) << -1;
    QTest::newRow("split:3") << "split:3" << int(F::Split) << 3;
    QTest::newRow("double:0") << "double:0" << int(F::Double) << 0;
    QTest::newRow("close:2") << "close:2" << int(F::CloseAfter) << 2;
    QTest::newRow("ready:1") << "ready:1" << int(F::ReadyAfter) << 1;
    QTest::newRow("past:4") << "past:4" << int(F::PastEnd) << 4;
    QTest::newRow("slow:250") << "slow:250" << int(F::Slow) << 250;
    // Refused rows put 0 in n, which is never read.
    QTest::newRow("close needs N") << "close" << -1 << 0;
    QTest::newRow("silent takes no N") << "silent:2" << -1 << 0;
    QTest::newRow("N not a number") << "close:x" << -1 << 0;
    QTest::newRow("negative N") << "close:-1" << -1 << 0;
    QTest::newRow("unknown") << "explode" << -1 << 0;
  }
  void parseFault() {
    QFETCH(QString, text);
    QFETCH(int, kind);
    QFETCH(int, n);
    // The :: reaches the free function, which the slot of the same name would otherwise hide.
    const std::optional<DeviceFault> fault = ::parseFault(text);
    QCOMPARE(fault.has_value(), kind >= 0);
    if (!fault) return;
    QCOMPARE(int(fault->kind), kind);
    QCOMPARE(fault->n, n);
  }
};

QTEST_GUILESS_MAIN(FaultOptionTest)
#include "fault_option_test.moc"
