// webup serve answers the gzip forms of an image by the kit's rule, as the bytes on the wire
// show: a page held only as NAME.gz goes out as stored, with its coding and Vary, or is 406.
#include <QTcpSocket>
#include <QTest>
#include <memory>

#include "support/gzip_answers.h"
#include "support/gzip_bytes.h"
#include "support/http_fetch.h"
#include "support/serve_process.h"
#include "support/temp_tree.h"

class ServeGzipTest : public QObject {
  Q_OBJECT
  TempTree tree_;
  std::unique_ptr<ServeProcess> serve_;

 private slots:
  void initTestCase() {
    serve_ = std::make_unique<ServeProcess>(
        QStringList{tree_.write("gzip.bin", gzipAnswerImage()), "--start", "10000"});
    QVERIFY2(serve_->url.startsWith("http://127.0.0.1:"), qPrintable(serve_->url));
  }

  void answersByTheRule_data() { gzipAnswerRows(); }
  void answersByTheRule() {
    const GzipAnswerRow row = gzipAnswerRow();
    const QList<HttpReply> replies =
        rawRequests(serve_->port, gzipAnswerRequest(row.path, row.accept));
    QCOMPARE(replies.size(), 1);
    compareWithRow(replies[0]);
  }

  // HEAD has the headers of GET, Content-Length that of the stored bytes, and no body; what an
  // ordinary client decodes is the page as it was before compression.
  void headAndAClientThatDecodes() {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, serve_->port);
    QVERIFY(socket.waitForConnected(5000));
    socket.write("HEAD /gz.css HTTP/1.1\r\nAccept-Encoding: gzip\r\nConnection: close\r\n\r\n");
    QVERIFY(socket.waitForDisconnected(5000));
    QByteArray all = socket.readAll();
    const HttpReply head = takeAnswer(all, true).value_or(HttpReply{});
    QCOMPARE(all, QByteArray());  // no body after the head
    QCOMPARE(head.status, 200);
    QCOMPARE(head.headers.value("content-encoding"), QByteArray("gzip"));
    QCOMPARE(head.headers.value("content-length"),
             QByteArray::number(gzipBytes("p { margin: 0 }\n").size()));
    QCOMPARE(head.body, QByteArray());
    const HttpReply get = fetch(serve_->url + "d/");  // Qt asks with gzip and decodes
    QCOMPARE(get.status, 200);
    QCOMPARE(get.body, QByteArray("<p>the folder's page</p>\n"));
    const HttpReply missing = fetch(serve_->url + "nothing.css");
    QCOMPARE(missing.status, 404);
    QVERIFY(missing.body.contains("It holds 5 files:"));
  }
};

QTEST_GUILESS_MAIN(ServeGzipTest)
#include "serve_gzip_test.moc"
