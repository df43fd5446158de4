/*
 * Pins down how HexStrToInt reads addresses, how hexAddress shows them, and what readDigits, the
 * loop beneath the reading, reports. Accepted text may carry one leading '$' and any number of
 * leading zeros; refused text throws a WebupError whose message quotes the input led by a single
 * '$', added when the input has none. readDigits is asked directly so its two separate flags can
 * be seen, alone or together.
 */
#include "core/hex.h"

#include <QTest>

#include "core/errors.h"

class HexTest : public QObject {
  Q_OBJECT
 private slots:
  void accepted_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint32>("value");
    // Empty text reads as zero, while '$' on its own is refused.
    QTest::newRow("empty is 0") << "" << 0u;
    QTest::newRow("plain") << "10000" << 0x10000u;
    QTest::newRow("with $") << "$10000" << 0x10000u;
    QTest::newRow("mixed case") << "aBcDeF" << 0xABCDEFu;
    QTest::newRow("top of the range") << "FFFFFFFF" << 0xFFFFFFFFu;
    QTest::newRow("leading zeros") << "000000010" << 16u;
    // Leading zeros don't count toward the 32-bit limit: twenty-four digits here still give the
    // top value.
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
    // Nine digits: 0x100000000 is one past 0xFFFFFFFF.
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
    // A full-width digit is numeric to Unicode but not to this reader, which is refused here.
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

  void address_data() {
    QTest::addColumn<quint32>("value");
    QTest::addColumn<QString>("shown");
    // Eight digits, zero-padded, with upper-case letters.
    QTest::newRow("zero") << 0u << "00000000";
    QTest::newRow("letters upper-case") << 0x1a000u << "0001A000";
    QTest::newRow("top") << 0xFFFFFFFFu << "FFFFFFFF";
  }
  void address() {
    QFETCH(quint32, value);
    QFETCH(QString, shown);
    QCOMPARE(hexAddress(value), shown);
  }

  // The one loop under every reading: where it stops and what it tells apart.
  void digits_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("base");
    QTest::addColumn<QString>("read");  // the value, "not digits" or "too large"
    QTest::newRow("decimal") << "1501" << 10 << "1501";
    QTest::newRow("hex either case") << "aF" << 16 << "175";
    QTest::newRow("hex digit in decimal") << "15a" << 10 << "not digits";
    QTest::newRow("empty") << "" << 16 << "not digits";
    QTest::newRow("at the limit") << "FFFFFFFF" << 16 << "4294967295";
    QTest::newRow("past the limit") << "100000000" << 16 << "too large";
    // Both flags can be set together: the value overflows before the 'g' is reached, and reading
    // goes on far enough to see it.
    QTest::newRow("past the limit, then junk") << "100000000g" << 16 << "too large, not digits";
    // Read together, the nine digits around the 'g' would overflow, yet only notDigits is
    // reported, so the bad character stops the value from growing further.
    QTest::newRow("junk before the limit") << "1g00000000" << 16 << "not digits";
    QTest::newRow("leading zeros") << "0000000000000000001" << 16 << "1";
  }
  void digits() {
    QFETCH(QString, text);
    QFETCH(int, base);
    QFETCH(QString, read);
    // ok() is false when either flag is set; the flags are joined in a fixed order, so a row lists
    // them as 'too large, not digits'.
    const DigitsRead got = readDigits(text, base, 0xFFFFFFFFu);
    QStringList said;
    if (got.tooLarge) said << "too large";
    if (got.notDigits) said << "not digits";
    QCOMPARE(got.ok() ? QString::number(got.value) : said.join(", "), read);
  }
};

QTEST_GUILESS_MAIN(HexTest)
#include "hex_test.moc"
