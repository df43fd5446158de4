#include "core/hex.h"

#include <QTest>

#include "core/errors.h"

class HexTest : public QObject {
  Q_OBJECT
 private slots:
  void accepted_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint32>("value");
    QTest::newRow("empty is 0") << "" << 0u;
    QTest::newRow("plain") << "10000" << 0x10000u;
    QTest::newRow("with $") << "$10000" << 0x10000u;
    QTest::newRow("mixed case") << "aBcDeF" << 0xABCDEFu;
    QTest::newRow("top of the range") << "FFFFFFFF" << 0xFFFFFFFFu;
    QTest::newRow("leading zeros") << "000000010" << 16u;
    QTest::newRow("many leading zeros") << "$0000000000000000FFFFFFFF" << 0xFFFFFFFFu;
    QTest::newRow("zero") << "0" << 0u;
  }
  void accepted() {
    QFETCH(QString, text);
    QFETCH(quint32, value);
    QCOMPARE(HexStrToInt(text), value);
  }

  void refused_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("0x prefix") << "0x10000"
                               << "'$0x10000' is not a valid integer value";
    QTest::newRow("leading blank") << " 10000"
                                   << "'$ 10000' is not a valid integer value";
    QTest::newRow("trailing blank") << "10000 "
                                    << "'$10000 ' is not a valid integer value";
    QTest::newRow("not hex") << "xyz"
                             << "'$xyz' is not a valid integer value";
    QTest::newRow("past 32 bits") << "100000000"
                                  << "'$100000000' is not a valid integer value";
    QTest::newRow("only $") << "$"
                            << "'$' is not a valid integer value";
    QTest::newRow("second $") << "$$10"
                              << "'$$10' is not a valid integer value";
    QTest::newRow("sign") << "-1"
                          << "'$-1' is not a valid integer value";
    QTest::newRow("blank only") << " "
                                << "'$ ' is not a valid integer value";
    QTest::newRow("full-width digit")
        << QString::fromUtf8("１") << QString::fromUtf8("'$１' is not a valid integer value");
  }
  void refused() {
    QFETCH(QString, text);
    QFETCH(QString, message);
    try {
      HexStrToInt(text);
      QFAIL("accepted");
    } catch (const WebupError &error) {
      QCOMPARE(error.message(), message);
    }
  }
};

QTEST_GUILESS_MAIN(HexTest)
#include "hex_test.moc"
