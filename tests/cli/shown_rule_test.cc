// The kit's rule for showing a peer's bytes is webup's: every row shows alike through the kit's
// C function, as the devices' logs print, and through the host's, as `webup list` prints.
#include <QTest>

#include "cli/text/shown_text.h"
#include "webimg/webimg_shown.h"

class ShownRuleTest : public QObject {
  Q_OBJECT
 private slots:
  void showsAsTheHostShows_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");
    QTest::newRow("a plain name") << QByteArray("/index.htm") << "/index.htm";
    QTest::newRow("UTF-8 as it is") << QByteArray("/说明.txt") << "/说明.txt";
    QTest::newRow("a terminal's title and colours")
        << QByteArray("/\x1b]0;OWNED\x07\x1b[31mred\x1b[0m.htm")
        << "/\\x1B]0;OWNED\\x07\\x1B[31mred\\x1B[0m.htm";
    QTest::newRow("tab, newline, return, DEL")
        << QByteArray("a\tb\nc\rd\x7f") << "a\\tb\\nc\\rd\\x7F";
    QTest::newRow("bytes that are no UTF-8") << QByteArray("/\xff\xfe-\xc3") << "/\\xFF\\xFE-\\xC3";
    QTest::newRow("an overlong slash") << QByteArray("\xc0\xaf") << "\\xC0\\xAF";
    QTest::newRow("a surrogate") << QByteArray("\xed\xa0\x80") << "\\xED\\xA0\\x80";
    QTest::newRow("a C1 control") << QByteArray(
                                         "\xc2\x9b"
                                         "31m")
                                  << "\\u009B31m";
    QTest::newRow("a direction override") << QByteArray(
                                                 "a\xe2\x80\xae"
                                                 "b")
                                          << "a\\u202Eb";
    QTest::newRow("a backslash stays") << QByteArray("a\\x41") << "a\\x41";
  }
  void showsAsTheHostShows() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    char out[256];
    const size_t length = webimg_shown(out, sizeof out, bytes.constData(), size_t(bytes.size()));
    QCOMPARE(QString::fromUtf8(out, qsizetype(length)), shown);
    QCOMPARE(shownName(bytes, NameEncoding::Utf8), shown);
  }

  // A line too long for the room is cut before the escape that does not fit, never inside one.
  void cutBeforeAnEscape() {
    char out[6];
    QCOMPARE(webimg_shown(out, sizeof out,
                          "ab\x1b"
                          "cd",
                          5),
             size_t(2));
    QCOMPARE(QByteArray(out), QByteArray("ab"));
  }
};

QTEST_GUILESS_MAIN(ShownRuleTest)
#include "shown_rule_test.moc"
