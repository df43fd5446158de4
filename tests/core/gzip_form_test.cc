// The gzip form of a page: which entries are one, the name a browser asks for, and the bounded
// gunzip every reader of an image uses.
#include "core/gzip_form.h"

#include <QTest>

#include "support/gzip_bytes.h"
#include "support/layout_image.h"

namespace {
const QByteArray kPage = "body { color: red; }\n";

QByteArray patched(QByteArray bytes, qsizetype at, char value) {
  bytes[at] = value;
  return bytes;
}
}  // namespace

class GzipFormTest : public QObject {
  Q_OBJECT
 private slots:
  void sourceName_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QByteArray>("asked");  // empty: not a gzip form
    QTest::newRow("page") << QByteArray("/a.css.gz") << QByteArray("/a.css");
    QTest::newRow("folder index") << QByteArray("/ui/index.htm.gz") << QByteArray("/ui/index.htm");
    QTest::newRow("unrooted") << QByteArray("a.js.gz") << QByteArray("a.js");
    QTest::newRow("an archive") << QByteArray("/fw.tar.gz") << QByteArray("/fw.tar");
    QTest::newRow("raw") << QByteArray("/a.css") << QByteArray();
    QTest::newRow("other case") << QByteArray("/a.css.GZ") << QByteArray();
    QTest::newRow("nothing before it") << QByteArray(".gz") << QByteArray();
    QTest::newRow("a folder's .gz") << QByteArray("/ui/.gz") << QByteArray();
  }
  void sourceName() {
    QFETCH(QByteArray, stored);
    QFETCH(QByteArray, asked);
    QCOMPARE(gzipSourceName(stored).value_or(QByteArray()), asked);
    if (!asked.isEmpty()) QCOMPARE(gzipStoredName(asked), stored);
  }

  // A raw NAME wins over NAME.gz, as the device's lookup finds it, also when only one of the
  // two names is rooted; and only a page pack --gzip would compress is a gzip form.
  void rawWins_data() {
    QTest::addColumn<QList<QByteArray>>("names");
    QTest::addColumn<QList<bool>>("gzip");
    QTest::addColumn<QList<QByteArray>>("asked");
    QTest::newRow("gzip alone") << QList<QByteArray>{"/a.css.gz", "/b.js"}
                                << QList<bool>{true, false} << QList<QByteArray>{"/a.css", "/b.js"};
    QTest::newRow("raw beside it")
        << QList<QByteArray>{"/a.css.gz", "/a.css"} << QList<bool>{false, false}
        << QList<QByteArray>{"/a.css.gz", "/a.css"};
    QTest::newRow("raw unrooted") << QList<QByteArray>{"/a.css.gz", "a.css"}
                                  << QList<bool>{false, false}
                                  << QList<QByteArray>{"/a.css.gz", "a.css"};
    // pack --gzip stores only pages of a kind worth compressing; any other .gz is a file of its
    // own name, as it was before gzip pages.
    QTest::newRow("an archive packed as it is")
        << QList<QByteArray>{"/fw.tar.gz", "/a.svg.gz"} << QList<bool>{false, true}
        << QList<QByteArray>{"/fw.tar.gz", "/a.svg"};
    QTest::newRow("the .gz of a .gz, or of no known type")
        << QList<QByteArray>{"/x.gz.gz", "/y.gz"} << QList<bool>{false, false}
        << QList<QByteArray>{"/x.gz.gz", "/y.gz"};
  }
  void rawWins() {
    QFETCH(QList<QByteArray>, names);
    QFETCH(QList<bool>, gzip);
    QFETCH(QList<QByteArray>, asked);
    ImageContents image;
    for (const QByteArray &name : names) image.files.append({name});
    const QList<bool> forms = gzipForms(image);
    QCOMPARE(forms, gzip);
    for (qsizetype i = 0; i < names.size(); ++i) QCOMPARE(askedName(image, forms, i), asked[i]);
  }

  void gunzips_data() {
    QTest::addColumn<QByteArray>("member");
    QTest::addColumn<qint64>("bound");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("why");  // empty: inflated
    const QByteArray good = gzipBytes(kPage);
    const QByteArray big(100000, 'x');
    QTest::newRow("good") << good << kGunzipBound << kPage << QString();
    QTest::newRow("empty content") << gzipBytes({}) << kGunzipBound << QByteArray() << QString();
    QTest::newRow("exactly the bound") << gzipBytes(big) << qint64(big.size()) << big << QString();
    QTest::newRow("a bomb") << gzipBytes(big) << qint64(big.size() - 1) << QByteArray()
                            << "it inflates past 99,999 bytes";
    QTest::newRow("truncated") << good.chopped(5) << kGunzipBound << QByteArray()
                               << "the gzip member is truncated";
    QTest::newRow("nothing") << QByteArray() << kGunzipBound << QByteArray()
                             << "the gzip member is truncated";
    QTest::newRow("not gzip") << kPage << kGunzipBound << QByteArray()
                              << "the gzip member is damaged (incorrect header check)";
    QTest::newRow("CRC wrong") << patched(good, good.size() - 8, good[good.size() - 8] ^ 1)
                               << kGunzipBound << QByteArray()
                               << "the gzip member is damaged (incorrect data check)";
    QTest::newRow("ISIZE wrong") << patched(good, good.size() - 4, good[good.size() - 4] ^ 1)
                                 << kGunzipBound << QByteArray()
                                 << "the gzip member is damaged (incorrect length check)";
    QTest::newRow("bytes after it")
        << good + "xyz" << kGunzipBound << QByteArray() << "3 bytes follow the gzip member";
  }
  void gunzips() {
    QFETCH(QByteArray, member);
    QFETCH(qint64, bound);
    QFETCH(QByteArray, content);
    QFETCH(QString, why);
    const Parsed<QByteArray> inflated = gunzip(member, bound);
    QCOMPARE(inflated.reason(), why);
    QCOMPARE(inflated.value().value_or(QByteArray()), content);
    const Parsed<qint64> size = gunzippedSize(member, bound);
    QCOMPARE(size.reason(), why);
    QCOMPARE(size.value().value_or(0), content.size());
  }

  // A bomb is refused once the bound is passed: a member of a few kilobytes that would inflate
  // to gigabytes takes no more than the bound.
  void bombStopsAtTheBound() {
    const QByteArray member = gzipBytes(QByteArray(8 * 1024 * 1024, '\0'));
    QVERIFY(member.size() < 16 * 1024);
    QCOMPARE(gunzip(member, 1024 * 1024).reason(), "it inflates past 1,048,576 bytes");
  }

  // The members of one image share a budget: each inflates within its own bound, and once the
  // image's total is spent, the rest are refused at once rather than each inflated to its bound.
  void membersShareTheImagesBudget() {
    const QByteArray page(400, 'p');
    const QByteArray member = gzipBytes(page);
    GunzipBudget budget(1000);
    QCOMPARE(gunzip(member, budget).value().value_or(QByteArray()), page);
    QCOMPARE(gunzippedSize(member, budget).value().value_or(0), 400);
    QCOMPARE(budget.left(), 200);
    QCOMPARE(gunzip(member, budget).reason(),
             "the image's pages inflate past 1,000 bytes in all, the most read of one image");
    QCOMPARE(gunzippedSize(member, budget).reason(),
             "the image's pages inflate past 1,000 bytes in all, the most read of one image");
    // A member's own bound still stands within a budget that is larger.
    GunzipBudget large(qint64(1) << 40);
    const QByteArray bomb = gzipBytes(QByteArray(kGunzipBound + 1, '\0'));
    QCOMPARE(gunzippedSize(bomb, large).reason(), "it inflates past 67,108,864 bytes");
  }
};

QTEST_GUILESS_MAIN(GzipFormTest)
#include "gzip_form_test.moc"
