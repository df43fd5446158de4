/*
 * Checks three readings of a port typed as text. readPortText turns text into a 32-bit int or
 * refuses it with one fixed reason. isValidPort checks a 64-bit number against the port range.
 * readPortValue chains the two, with one refusal wording whether the text is unreadable or out of
 * range. Each *_data slot fills rows that QTest feeds, one at a time, to the slot of the same name
 * without the suffix.
 */
#include "core/port_text.h"

#include <QTest>

class PortTextTest : public QObject {
  Q_OBJECT
 private slots:
  // Accepted forms: leading spaces, one sign, hex after "$", "0x" or "x" in either case, and
  // leading zeros, over the whole int range rather than the port range.
  void reads_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("port");
    QTest::newRow("decimal") << "1501" << 1501;
    QTest::newRow("blank before") << " 1501" << 1501;
    QTest::newRow("blanks and plus") << "  +1902" << 1902;
    QTest::newRow("minus") << "-5" << -5;
    QTest::newRow("dollar hex") << "$5DD" << 1501;
    QTest::newRow("lower-case hex") << "$5dd" << 1501;
    QTest::newRow("0x hex") << "0x5DD" << 1501;
    QTest::newRow("x hex") << "x5DD" << 1501;
    QTest::newRow("leading zeros") << "0001501" << 1501;
    // This reader checks only the int range, so 70000 passes here; the port range is left to
    // isValidPort.
    QTest::newRow("70000 is read, not wrapped") << "70000" << 70000;
    QTest::newRow("largest decimal") << "2147483647" << 2147483647;
    QTest::newRow("smallest decimal") << "-2147483648" << int(-2147483648ll);
    // Hex is read as 32 bits and taken as an int, so "$FFFFFFFF" gives -1 instead of a refusal.
    QTest::newRow("hex uses all 32 bits") << "$FFFFFFFF" << -1;
  }
  void reads() {
    QFETCH(QString, text);
    QFETCH(int, port);
    const Parsed<int> read = readPortText(text);
    QVERIFY2(read, qPrintable(read.reason()));
    QCOMPARE(*read, port);
  }

  // Only spaces may lead, so a tab is refused; nothing may trail; digits must be ASCII; hex digits
  // need a prefix.
  void refuses_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("blank after") << "1501 ";
    QTest::newRow("letters") << "abc";
    QTest::newRow("empty") << "";
    QTest::newRow("blanks only") << "   ";
    QTest::newRow("sign only") << "-";
    QTest::newRow("prefix only") << "$";
    QTest::newRow("0x only") << "0x";
    QTest::newRow("hex digits without prefix") << "5DD";
    QTest::newRow("decimal too large") << "2147483648";
    QTest::newRow("hex too large") << "$100000000";
    QTest::newRow("tab before") << "\t1501";
    QTest::newRow("arabic-indic digits") << QString::fromUtf8("\u0661\u0665");
    QTest::newRow("trailing junk") << "1501x";
  }
  void refuses() {
    QFETCH(QString, text);
    const Parsed<int> read = readPortText(text);
    QVERIFY(!read);
    // Every refusal gives the same reason, with the text quoted.
    QCOMPARE(read.reason(), "'" + text + "' is not a valid integer value");
  }

  // The valid range is 1 to 65535 inclusive; 0 and negatives are refused.
  void range_data() {
    QTest::addColumn<qint64>("port");
    QTest::addColumn<bool>("valid");
    QTest::newRow("0") << 0ll << false;
    QTest::newRow("1") << 1ll << true;
    QTest::newRow("65535") << 65535ll << true;
    QTest::newRow("65536") << 65536ll << false;
    QTest::newRow("70000") << 70000ll << false;
    QTest::newRow("negative") << -1501ll << false;
  }
  void range() {
    QFETCH(qint64, port);
    QFETCH(bool, valid);
    QCOMPARE(isValidPort(port), valid);
  }

  // The port as the options take it: the box's reading, then the range, one refusal for both.
  void portValue_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("port");  // 0: refused
    QTest::newRow("decimal") << "1501" << 1501;
    QTest::newRow("hex") << "$5DD" << 1501;
    QTest::newRow("highest") << "65535" << 65535;
    QTest::newRow("0") << "0" << 0;
    QTest::newRow("past 16 bits") << "70000" << 0;
    QTest::newRow("negative") << "-1501" << 0;
    // "$FFFFFFFF" reads as -1, which the range then refuses.
    QTest::newRow("hex of -1") << "$FFFFFFFF" << 0;
    QTest::newRow("not a number") << "http" << 0;
    // "%1" must come back verbatim in the reason, not be taken as a placeholder.
    QTest::newRow("a %1 in it") << "%1" << 0;
  }
  void portValue() {
    QFETCH(QString, text);
    QFETCH(int, port);
    const Parsed<int> read = readPortValue(text);
    // A port of 0 in a row means a refusal, so even the text "0" expects nullopt and the range
    // message.
    QCOMPARE(read.value(), port ? std::optional(port) : std::nullopt);
    QCOMPARE(read.reason(), port ? QString() : "'" + text + "' is not a number from 1 to 65535");
  }
};

QTEST_GUILESS_MAIN(PortTextTest)
#include "port_text_test.moc"
