// webup verify IMAGE URL for an image whose pages are stored gzip-compressed: a page stored as
// NAME.gz is asked for as NAME with Accept-Encoding: gzip and must come as stored, marked
// Content-Encoding: gzip (or x-gzip, the same), a raw page with none, each with the type the
// device kit gives its name. A small server written here answers as a row says.
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include "cli/commands/net/verify_live.h"
#include "support/gzip_bytes.h"
#include "support/layout_image.h"

namespace {
const QByteArray kCss = QByteArray("body { color: red; }\n").repeated(20);
const QByteArray kCssGz = gzipBytes(kCss);
const QByteArray kImage = layoutImage(0x10000, {{"/a.css.gz", kCssGz}, {"/b.js", "go();"}});

QByteArray answer(const QByteArray &body, const QByteArray &encoding,
                  const QByteArray &type = "text/css") {
  QByteArray head = "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) +
                    "\r\nConnection: close\r\n";
  if (!encoding.isEmpty()) head += "Content-Encoding: " + encoding + "\r\n";
  if (!type.isEmpty()) head += "Content-Type: " + type + "\r\n";
  return head + "\r\n" + body;
}

// Answers each request target from its table (404 for the others) and keeps, for each, the
// Accept-Encoding it was asked with.
class FakeServer : public QObject {
 public:
  QHash<QByteArray, QByteArray> answers;
  QHash<QByteArray, QByteArray> acceptEncoding;

  FakeServer() {
    QVERIFY(server_.listen(QHostAddress::LocalHost, 0));
    connect(&server_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket *socket = server_.nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
  }
  QUrl url() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(server_.serverPort()));
  }

 private:
  void read(QTcpSocket *socket) {
    QByteArray &pending = pending_[socket];
    pending += socket->readAll();
    if (!pending.contains("\r\n\r\n")) return;
    const QList<QByteArray> lines = pending.left(pending.indexOf("\r\n\r\n")).split('\n');
    const QByteArray target = lines.value(0).split(' ').value(1);
    for (const QByteArray &line : lines)
      if (line.toLower().startsWith("accept-encoding:"))
        acceptEncoding[target] = line.mid(16).trimmed();
    socket->write(answers.value(target,
                                "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n"
                                "Connection: close\r\n\r\n"));
    socket->disconnectFromHost();
    pending_.remove(socket);
  }
  QHash<QTcpSocket *, QByteArray> pending_;
  QTcpServer server_;
};
}  // namespace

class VerifyGzipUrlTest : public QObject {
  Q_OBJECT
 private slots:
  void served_data() {
    QTest::addColumn<QByteArray>("cssAnswer");  // what the server sends for /a.css
    QTest::addColumn<QByteArray>("jsAnswer");   // and for /b.js
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("out");
    const QByteArray js = answer("go();", {}, "text/javascript");
    QTest::newRow("stored bytes, gzip")
        << answer(kCssGz, "gzip") << js << 0 << "the image matches @: 2 files\n";
    QTest::newRow("stored bytes, x-gzip")
        << answer(kCssGz, "x-gzip") << js << 0 << "the image matches @: 2 files\n";
    QTest::newRow("a raw page marked gzip")
        << answer(kCssGz, "gzip") << answer("go();", "gzip", "text/javascript") << 1
        << "encoding /b.js: stored as it is, the device sends it with Content-Encoding: gzip, not "
           "none or identity: a browser would try to unpack bytes that are not packed\n";
    QTest::newRow("a raw page marked identity")
        << answer(kCssGz, "gzip") << answer("go();", "identity", "text/javascript") << 0
        << "the image matches @: 2 files\n";
    QTest::newRow("every file as octet-stream")
        << answer(kCssGz, "gzip", "application/octet-stream")
        << answer("go();", {}, "application/octet-stream") << 1
        << "type     /a.css.gz: the device sends it with Content-Type: application/octet-stream, "
           "not text/css: a browser handles a file by the type it comes with\n"
           "type     /b.js: the device sends it with Content-Type: application/octet-stream, not "
           "text/javascript: a browser handles a file by the type it comes with\n";
    QTest::newRow("no type") << answer(kCssGz, "gzip", {}) << js << 1
                             << "type     /a.css.gz: the device sends it without Content-Type, "
                                "not text/css: a browser handles a file by the type it comes "
                                "with\n";
    QTest::newRow("stored bytes, no Content-Encoding")
        << answer(kCssGz, {}) << js << 1
        << "encoding /a.css.gz: stored gzip, asked for as /a.css, the device sends it without "
           "Content-Encoding, not gzip: a browser would show the compressed bytes\n";
    QTest::newRow("stored bytes, another encoding")
        << answer(kCssGz, "br") << js << 1
        << "encoding /a.css.gz: stored gzip, asked for as /a.css, the device sends it with "
           "Content-Encoding: br, not gzip: a browser would show the compressed bytes\n";
    QTest::newRow("inflated by the server")
        << answer(kCss, {}) << js << 1
        << "encoding /a.css.gz: stored gzip, asked for as /a.css, the device sends it without "
           "Content-Encoding, not gzip: a browser would show the compressed bytes\n";
    QTest::newRow("other gzip bytes") << answer(gzipBytes(kCss + "x"), "gzip") << js << 1
                                      << "differs  /a.css.gz: first difference at offset ";
  }
  void served() {
    QFETCH(QByteArray, cssAnswer);
    QFETCH(QByteArray, jsAnswer);
    QFETCH(int, code);
    QFETCH(QString, out);
    FakeServer server;
    server.answers["/a.css"] = cssAnswer;
    server.answers["/b.js"] = jsAnswer;
    QString printed, complaint;
    QTextStream outStream(&printed), errStream(&complaint);
    CommandIo io{outStream, errStream};
    QCOMPARE(
        verifyServedPages({kImage, readImage(kImage)}, NameEncoding::Gbk, server.url(), {}, io),
        code);
    outStream.flush();
    QVERIFY2(printed.replace(server.url().toString(), "@").startsWith(out), qPrintable(printed));
    // The gzip page by the name a link gives, asking for gzip; the raw page as ever.
    QCOMPARE(server.acceptEncoding.value("/a.css"), QByteArray("gzip"));
    QCOMPARE(server.acceptEncoding.value("/b.js"), QByteArray("identity"));
    QVERIFY(!server.acceptEncoding.contains("/a.css.gz"));
  }
};

QTEST_GUILESS_MAIN(VerifyGzipUrlTest)
#include "verify_gzip_url_test.moc"
