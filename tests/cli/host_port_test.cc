/*
 * Checks splitHostPort, which splits an address text into a host and an optional port. Each splits
 * row gives a text and the host and port it must yield. Each refuses row gives a text that must
 * fail with a non-empty reason. The Parsed result is tested for truth before it is dereferenced,
 * so a failing splits row reports the parser's reason instead of reading an absent value.
 */
#include "cli/options/host_port.h"

#include <QTest>

class HostPortTest : public QObject {
  Q_OBJECT
 private slots:
  void splits_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");  // "-": none given
    QTest::newRow("name") << "device.local"
                          << "device.local"
                          << "-";
    QTest::newRow("name and port") << "device.local:1902"
                                   << "device.local"
                                   << "1902";
    // The port stays as text, so a $-prefixed port comes back exactly as given, not turned into a
    // number.
    QTest::newRow("IPv4 and hex port") << "192.168.0.1:$5DD"
                                       << "192.168.0.1"
                                       << "$5DD";
    // Unbracketed text with more than one colon is taken whole as the host, with no port split
    // off.
    QTest::newRow("bare IPv6") << "fe80::1"
                               << "fe80::1"
                               << "-";
    // Brackets are removed from the host even when no port follows them.
    QTest::newRow("bracketed IPv6") << "[::1]"
                                    << "::1"
                                    << "-";
    QTest::newRow("bracketed IPv6 and port") << "[::1]:1501"
                                             << "::1"
                                             << "1501";
  }
  void splits() {
    QFETCH(QString, text);
    QFETCH(QString, host);
    QFETCH(QString, port);
    const Parsed<HostPort> address = splitHostPort(text);
    QVERIFY2(address, qPrintable(address.reason()));
    QCOMPARE(address->host, host);
    QCOMPARE(address->port.value_or("-"), port);
  }

  void refuses_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "";
    QTest::newRow("port only") << ":1501";
    // After a closing bracket only a colon and a port may follow; digits straight after it are
    // refused.
    QTest::newRow("text after the bracket") << "[::1]1501";
    // Brackets with nothing inside give an empty host, which is refused even though a port is
    // present.
    QTest::newRow("empty brackets") << "[]:1501";
  }
  void refuses() {
    QFETCH(QString, text);
    const Parsed<HostPort> address = splitHostPort(text);
    QVERIFY(!address);
    QVERIFY(!address.reason().isEmpty());
  }
};

QTEST_GUILESS_MAIN(HostPortTest)
#include "host_port_test.moc"
