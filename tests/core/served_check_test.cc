// A file's answer held against the image as a browser takes it: the bytes, and the two header
// fields that decide what a browser does with them, Content-Encoding and Content-Type.
#include "core/served_check.h"

#include <QTest>

#include "support/gzip_bytes.h"
#include "support/layout_image.h"

namespace {
const QByteArray kPage = "<p>hello</p>\n";
const QByteArray kCss = QByteArray("body { color: red; }\n").repeated(20);
const QByteArray kImage =
    layoutImage(0x10000, {{"/index.htm", kPage}, {"/a.css.gz", gzipBytes(kCss)}, {"/x.bin", "x"}});

// "-" stands for no header at all.
std::optional<QByteArray> header(const QByteArray &text) {
  if (text == "-") return std::nullopt;
  return text;
}
}  // namespace

class ServedCheckTest : public QObject {
  Q_OBJECT
 private slots:
  // Each row: the file (0 raw /index.htm, 1 /a.css.gz asked for as /a.css, 2 /x.bin of no web
  // type), the Content-Encoding and Content-Type sent (null: none), and the finding.
  void answers_data() {
    QTest::addColumn<int>("file");
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<int>("kind");  // -1: served as a browser needs it
    const int ok = -1, encoding = ServedFinding::Encoding, type = ServedFinding::Type;
    QTest::newRow("raw, no coding") << 0 << QByteArray() << QByteArray("text/html") << ok;
    QTest::newRow("raw, identity") << 0 << QByteArray("identity") << QByteArray("text/html") << ok;
    QTest::newRow("raw, Identity")
        << 0 << QByteArray(" Identity ") << QByteArray("text/html") << ok;
    QTest::newRow("raw, gzip") << 0 << QByteArray("gzip") << QByteArray("text/html") << encoding;
    QTest::newRow("raw, br") << 0 << QByteArray("br") << QByteArray("text/html") << encoding;
    QTest::newRow("raw, x-gzip") << 0 << QByteArray("x-gzip") << QByteArray("text/html")
                                 << encoding;
    QTest::newRow("gzip form, gzip") << 1 << QByteArray("gzip") << QByteArray("text/css") << ok;
    QTest::newRow("gzip form, x-gzip") << 1 << QByteArray("x-gzip") << QByteArray("text/css") << ok;
    QTest::newRow("gzip form, GZIP") << 1 << QByteArray("GZIP") << QByteArray("text/css") << ok;
    QTest::newRow("gzip form, none") << 1 << QByteArray() << QByteArray("text/css") << encoding;
    QTest::newRow("gzip form, identity")
        << 1 << QByteArray("identity") << QByteArray("text/css") << encoding;
    QTest::newRow("gzip form, br") << 1 << QByteArray("br") << QByteArray("text/css") << encoding;
    QTest::newRow("htm as octet-stream")
        << 0 << QByteArray() << QByteArray("application/octet-stream") << type;
    QTest::newRow("htm without a type") << 0 << QByteArray() << QByteArray("-") << type;
    QTest::newRow("htm with a charset")
        << 0 << QByteArray() << QByteArray("text/html; charset=utf-8") << ok;
    QTest::newRow("htm, other case") << 0 << QByteArray() << QByteArray("Text/HTML") << ok;
    QTest::newRow("htm as text/plain") << 0 << QByteArray() << QByteArray("text/plain") << type;
    QTest::newRow("css typed as its .gz")
        << 1 << QByteArray("gzip") << QByteArray("application/gzip") << type;
    QTest::newRow("no web type, octet-stream")
        << 2 << QByteArray() << QByteArray("application/octet-stream") << ok;
    QTest::newRow("no web type, text/plain")
        << 2 << QByteArray() << QByteArray("text/plain") << type;
  }
  void answers() {
    QFETCH(int, file);
    QFETCH(QByteArray, encoding);
    QFETCH(QByteArray, type);
    QFETCH(int, kind);
    const ImageFile image{kImage, readImage(kImage)};
    ServedAnswer answer;
    answer.status = 200;
    answer.body = contentOf(image.contents.files[file], image).toByteArray();
    answer.contentLength = answer.body.size();
    answer.contentEncoding = encoding;
    answer.contentType = header(type);
    const std::optional<ServedFinding> finding = checkServed(image, file, answer, file == 1);
    QCOMPARE(finding ? int(finding->kind) : -1, kind);
    if (finding && kind == ServedFinding::Type)
      QCOMPARE(finding->expectedType, QByteArray(file == 0   ? "text/html"
                                                 : file == 1 ? "text/css"
                                                             : "application/octet-stream"));
  }

  // The bytes come first: a page that differs is said to differ, whatever its headers.
  void bytesBeforeType() {
    const ImageFile image{kImage, readImage(kImage)};
    ServedAnswer answer;
    answer.status = 200;
    answer.body = "<p>other</p>\n";
    answer.contentType = "application/octet-stream";
    QCOMPARE(int(checkServed(image, 0, answer)->kind), int(ServedFinding::Differs));
  }
};

QTEST_GUILESS_MAIN(ServedCheckTest)
#include "served_check_test.moc"
