/*
 * Builds the gzip answer table: an image of five stored files, then one test row for each page and
 * each Accept-Encoding value, with the status and headers a server must give. A test's _data()
 * calls gzipAnswerRows(). The test sends gzipAnswerRequest() with the row's path and accept lines
 * and checks the reply with compareWithRow(), which reads the current row through gzipAnswerRow().
 * Each expected answer follows from two flags: whether the page is served from a .gz entry, and
 * whether the accept value admits gzip.
 */
#include "support/gzip_answers.h"

#include <QTest>

#include "support/gzip_bytes.h"
#include "support/layout_image.h"
#include "webimg/webimg_answer.h"

namespace {
const QByteArray kRaw = "h1 { color: rgb(32, 80, 128) }\n";
const QByteArray kGz = "p { margin: 0 }\n";
const QByteArray kBoth = "b { font-weight: bold }\n";
const QByteArray kIndex = "<p>the folder's page</p>\n";
}  // namespace

QByteArray gzipAnswerImage() {
  return layoutImage(0x10000, {{"/raw.css", kRaw},
                               {"/gz.css.gz", gzipBytes(kGz)},
                               {"/both.css", kBoth},
                               {"/both.css.gz", gzipBytes(kBoth)},
                               {"/d/index.htm.gz", gzipBytes(kIndex)}});
}

void gzipAnswerRows() {
  QTest::addColumn<QByteArray>("path");
  QTest::addColumn<QList<QByteArray>>("accept");
  QTest::addColumn<int>("status");
  QTest::addColumn<QByteArray>("type");
  QTest::addColumn<QByteArray>("encoding");
  QTest::addColumn<QByteArray>("vary");
  QTest::addColumn<QByteArray>("body");
  struct Accept {
    const char *name;
    QList<QByteArray> lines;
    bool gzip;  // whether it takes gzip
  };
  // The gzip flag follows the q-values: q=0 refuses gzip, a bare * admits it, and no header counts
  // as admitting it. With two lines, a gzip on either admits it.
  const QList<Accept> accepts = {
      {"no Accept-Encoding", {}, true},
      {"gzip", {"gzip"}, true},
      {"gzip;q=0", {"gzip;q=0"}, false},
      {"identity", {"identity"}, false},
      {"*", {"*"}, true},
      {"*;q=0", {"*;q=0"}, false},
      {"br", {"br"}, false},
      {"gzip, deflate, br", {"gzip, deflate, br"}, true},
      {"two lines, br then gzip", {"br", "gzip"}, true},
  };
  struct Page {
    QByteArray path;
    QByteArray type;
    QByteArray stored;
    bool gzip;  // found in its gzip form
  };
  // /gz.css and /d/ exist only compressed, so their expected bytes are the gzip bytes themselves.
  // Asking for /gz.css.gz by name gets the stored bytes with no encoding.
  const QList<Page> pages = {
      {"/raw.css", "text/css", kRaw, false},
      {"/gz.css", "text/css", gzipBytes(kGz), true},
      {"/both.css", "text/css", kBoth, false},  // the form asked for wins
      {"/d/", "text/html", gzipBytes(kIndex), true},
      {"/gz.css.gz", "application/octet-stream", gzipBytes(kGz), false},  // itself, as stored
  };
  // 5 pages times 9 accept values make 45 rows, each named like "/gz.css, br".
  for (const Page &page : pages)
    for (const Accept &accept : accepts) {
      const QByteArray row = page.path + ", " + accept.name;
      // A page served raw ignores Accept-Encoding, with no Content-Encoding and no Vary. A
      // gzip-only page goes out with gzip and Vary to clients that take gzip, and as a 406 with
      // the fixed text otherwise. For example, /gz.css with identity gives 406.
      if (!page.gzip)
        QTest::newRow(row.constData()) << page.path << accept.lines << 200 << page.type
                                       << QByteArray() << QByteArray() << page.stored;
      else if (accept.gzip)
        QTest::newRow(row.constData())
            << page.path << accept.lines << 200 << page.type << QByteArray("gzip")
            << QByteArray("Accept-Encoding") << page.stored;
      else
        QTest::newRow(row.constData())
            << page.path << accept.lines << 406 << QByteArray("text/plain; charset=utf-8")
            << QByteArray() << QByteArray("Accept-Encoding") << QByteArray(WEBIMG_ANSWER_GZIP_ONLY);
    }
}

// One Accept-Encoding header per list entry, so an empty list sends none. Connection: close lets
// the answer end with the socket.
QByteArray gzipAnswerRequest(const QByteArray &path, const QList<QByteArray> &accept) {
  QByteArray request = "GET " + path + " HTTP/1.1\r\nHost: device\r\n";
  for (const QByteArray &line : accept) request += "Accept-Encoding: " + line + "\r\n";
  return request + "Connection: close\r\n\r\n";
}

// Must run inside a test function whose _data() came from gzipAnswerRows(), since QFETCH reads the
// current row's columns by name.
GzipAnswerRow gzipAnswerRow() {
  QFETCH(QByteArray, path);
  QFETCH(QList<QByteArray>, accept);
  QFETCH(int, status);
  QFETCH(QByteArray, type);
  QFETCH(QByteArray, encoding);
  QFETCH(QByteArray, vary);
  QFETCH(QByteArray, body);
  return {path, accept, status, type, encoding, vary, body};
}

// A missing header reads as an empty QByteArray from value(), which matches the empty columns that
// mean "no such header".
void compareWithRow(const HttpReply &reply) {
  const GzipAnswerRow row = gzipAnswerRow();
  QCOMPARE(reply.status, row.status);
  QCOMPARE(reply.headers.value("content-type"), row.type);
  QCOMPARE(reply.headers.value("content-encoding"), row.encoding);
  QCOMPARE(reply.headers.value("vary"), row.vary);
  // Content-Length is compared as decimal text; a 406 body of 20 bytes must say "20".
  QCOMPARE(reply.headers.value("content-length"), QByteArray::number(row.body.size()));
  QCOMPARE(reply.body, row.body);
}
