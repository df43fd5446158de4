#include "core/port_text.h"

#include <QTest>

#include "core/errors.h"

class PortTextTest : public QObject {
  Q_OBJECT
 private slots:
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
    QTest::newRow("70000 is read, not wrapped") << "70000" << 70000;
    QTest::newRow("largest decimal") << "2147483647" << 2147483647;
    QTest::newRow("smallest decimal") << "-2147483648" << int(-2147483648ll);
    QTest::newRow("hex uses all 32 bits") << "$FFFFFFFF" << -1;
  }
  void reads() {
    QFETCH(QString, text);
    QFETCH(int, port);
    QCOMPARE(readPortText(text), port);
  }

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
    try {
      readPortText(text);
      QFAIL("no error");
    } catch (const WebupError &error) {
      QCOMPARE(error.message(), "'" + text + "' is not a valid integer value");
    }
  }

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
};

QTEST_GUILESS_MAIN(PortTextTest)
#include "port_text_test.moc"
