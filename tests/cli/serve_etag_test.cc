// webup serve answers with the validators of an image's manifest, as the bytes on the wire show:
// each file's hash as its ETag, and 304 without a body for a tag the browser already holds.
#include <QTest>
#include <memory>

#include "support/etag_answers.h"
#include "support/http_fetch.h"
#include "support/manifest_image.h"
#include "support/serve_process.h"
#include "support/temp_tree.h"

namespace {
QByteArray get(const QByteArray &path, const QByteArray &match) {
  return "GET " + path + " HTTP/1.1\r\nHost: device\r\nIf-None-Match: " + match + "\r\n\r\n";
}

// The folder's page and a manifest, written by hand, that lists it as `listed`.
void writeSite(TempTree &tree, const QByteArray &page, const QByteArray &listed) {
  tree.write("site/index.htm", page);
  tree.write("site/webimg.json", manifestOf({{"/index.htm", listed}}, 0x10000));
}
}  // namespace

class ServeEtagTest : public QObject {
  Q_OBJECT
  TempTree tree_;
  std::unique_ptr<ServeProcess> serve_;

 private slots:
  void initTestCase() {
    serve_ = std::make_unique<ServeProcess>(
        QStringList{tree_.write("etag.bin", etagAnswerImage()), "--start", "10000"});
    QVERIFY2(serve_->url.startsWith("http://127.0.0.1:"), qPrintable(serve_->url));
  }

  void answersByTheRule_data() { etagAnswerRows(); }
  void answersByTheRule() {
    // No answer at all shows as status 0.
    compareWithEtagRow(rawRequests(serve_->port, etagAnswerRequest(etagAnswerRow())).value(0));
  }

  // A 304 sends no body, to HEAD as to GET, though it says the length a 200 would have: the next
  // answer on the connection follows its head at once.
  void notModifiedOnAConnectionKept() {
    const QByteArray body = "<p>the first page</p>\n", page = etagOf(body);
    const QList<HttpReply> replies =
        rawRequests(serve_->port,
                    "HEAD /index.htm HTTP/1.1\r\nHost: device\r\nIf-None-Match: " + page +
                        "\r\n\r\n" + get("/index.htm", page) + get("/index.htm", etagOf("old")),
                    3);
    QCOMPARE(replies.size(), 3);
    for (const HttpReply &reply : replies.first(2)) {
      QCOMPARE(reply.status, 304);
      QCOMPARE(reply.headers.value("etag"), page);
      QCOMPARE(reply.headers.value("content-length"), QByteArray::number(body.size()));
      QCOMPARE(reply.body, QByteArray());
    }
    QCOMPARE(replies[2].status, 200);
    QCOMPARE(replies[2].body, body);
  }

  // A folder packed again after an edit: the tag a browser holds of the old page gets the new
  // one whole. A manifest that no longer lists the page as it is gives no ETags at all, rather
  // than tags that would keep the old page.
  void afterTheImageChanges() {
    TempTree tree;
    writeSite(tree, "<p>one</p>", "<p>one</p>");
    ServeProcess serve({tree.absolute("site"), "--start", "10000"});
    QVERIFY2(serve.url.startsWith("http://127.0.0.1:"), qPrintable(serve.url));
    const HttpReply first = rawRequests(serve.port, get("/", "\"x\"")).value(0);
    QCOMPARE(first.status, 200);
    QCOMPARE(first.headers.value("etag"), etagOf("<p>one</p>"));
    QCOMPARE(rawRequests(serve.port, get("/", etagOf("<p>one</p>"))).value(0).status, 304);

    // Until the repack is served: a pack between the two files' writes may come first.
    const auto answerOnceServed = [&](const QByteArray &match, const QByteArray &body,
                                      const QByteArray &etag) {
      HttpReply reply;
      (void)QTest::qWaitFor(
          [&] {
            reply = rawRequests(serve.port, get("/", match)).value(0);
            return reply.body == body && reply.headers.value("etag") == etag;
          },
          10000);
      return reply;
    };
    writeSite(tree, "<p>two</p>", "<p>two</p>");
    const HttpReply second =
        answerOnceServed(etagOf("<p>one</p>"), "<p>two</p>", etagOf("<p>two</p>"));
    QCOMPARE(second.status, 200);
    QCOMPARE(second.body, QByteArray("<p>two</p>"));
    QCOMPARE(second.headers.value("etag"), etagOf("<p>two</p>"));

    writeSite(tree, "<p>three</p>", "<p>two</p>");
    const HttpReply third = answerOnceServed(etagOf("<p>two</p>"), "<p>three</p>", {});
    QCOMPARE(third.status, 200);
    QCOMPARE(third.body, QByteArray("<p>three</p>"));
    QCOMPARE(third.headers.contains("etag"), false);
    QCOMPARE(third.headers.value("cache-control"), QByteArray("no-cache"));
  }
};

QTEST_GUILESS_MAIN(ServeEtagTest)
#include "serve_etag_test.moc"
