// The kit's request-path rule: a request target in, the path looked up among the stored names
// out, or a refusal when no stored name can be that path.
#include "webimg/webimg_path.h"

#include <QTest>

class WebimgPathTest : public QObject {
  Q_OBJECT
 private slots:
  // The path column holds the decoded bytes, written even on a refusal.
  void decodes_data() {
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<int>("verdict");
    QTest::addColumn<QByteArray>("path");  // also what a refusal leaves, for the 404 to show
    const int ok = WEBIMG_PATH_OK, unrooted = WEBIMG_PATH_NOT_ROOTED, nul = WEBIMG_PATH_NUL;
    QTest::newRow("a plain path") << QByteArray("/css/a.css") << ok << QByteArray("/css/a.css");
    QTest::newRow("the query cut") << QByteArray("/a.htm?v=2") << ok << QByteArray("/a.htm");
    QTest::newRow("the fragment cut") << QByteArray("/a.htm#top") << ok << QByteArray("/a.htm");
    // The query is cut before escapes are decoded, so its %42 never becomes a path byte.
    QTest::newRow("an escape in the query") << QByteArray("/A?x=%42") << ok << QByteArray("/A");
    QTest::newRow("an escape") << QByteArray("/a%20b.png") << ok << QByteArray("/a b.png");
    // Because cutting comes first, a decoded ? is part of the name and cuts nothing.
    QTest::newRow("an escaped ? is a name's")
        << QByteArray("/q%3F.txt") << ok << QByteArray("/q?.txt");
    // Lower-case hex is decoded, and %2F gives a real / in the path.
    QTest::newRow("%2F is a /") << QByteArray("/css%2fstyle.css") << ok
                                << QByteArray("/css/style.css");
    // Decoded bytes are copied as raw bytes, with no check of their encoding.
    QTest::newRow("GBK bytes") << QByteArray("/%CB%B5") << ok << QByteArray("/\xCB\xB5");
    // An escape without two hex digits after the % is copied as it stands.
    QTest::newRow("a lone %") << QByteArray("/100%.txt") << ok << QByteArray("/100%.txt");
    QTest::newRow("no hex digits") << QByteArray("/%uG") << ok << QByteArray("/%uG");
    QTest::newRow("one hex digit") << QByteArray("/%4G") << ok << QByteArray("/%4G");
    QTest::newRow("an escape cut at the end") << QByteArray("/%4") << ok << QByteArray("/%4");
    QTest::newRow("an escape cut by the query") << QByteArray("/%4?1") << ok << QByteArray("/%4");
    // ".." is kept and never resolved, escaped or not; lookup compares the bytes only.
    QTest::newRow(".. is no step up") << QByteArray("/a/../b") << ok << QByteArray("/a/../b");
    QTest::newRow("escaped dots") << QByteArray("/%2e%2e/x") << ok << QByteArray("/../x");
    // A decoded NUL gives WEBIMG_PATH_NUL, yet all 15 decoded bytes are still written.
    QTest::newRow("%00") << QByteArray("/index.htm%00.png") << nul
                         << QByteArray("/index.htm\0.png", 15);
    QTest::newRow("a raw NUL") << QByteArray("/a\0b", 4) << nul << QByteArray("/a\0b", 4);
    QTest::newRow("empty") << QByteArray() << unrooted << QByteArray();
    // Cutting the query first leaves nothing, so there is no leading /.
    QTest::newRow("only a query") << QByteArray("?x") << unrooted << QByteArray();
    QTest::newRow("no leading /") << QByteArray("index.htm") << unrooted << QByteArray("index.htm");
    QTest::newRow("an asterisk") << QByteArray("*") << unrooted << QByteArray("*");
    // The leading-/ rule is applied to the decoded path, so %2F counts as its /.
    QTest::newRow("an escaped leading /") << QByteArray("%2Fa") << ok << QByteArray("/a");
  }
  void decodes() {
    QFETCH(QByteArray, target);
    QFETCH(int, verdict);
    QFETCH(QByteArray, path);
    // Decoding never lengthens the target, so target.size() bytes suffice. The spare byte checks
    // that nothing is written past them.
    QByteArray out(target.size() + 1, '\xEE');  // one spare byte, which must stay untouched
    // 99 fits no row, so a call that never set the length would fail the comparison.
    size_t length = 99;
    QCOMPARE(int(webimg_path(target.constData(), size_t(target.size()), out.data(), &length)),
             verdict);
    QCOMPARE(out.left(qsizetype(length)), path);
    QCOMPARE(out.back(), '\xEE');
  }
};

QTEST_APPLESS_MAIN(WebimgPathTest)
#include "webimg_path_test.moc"
