// The HTTP face over real sockets: what a browser and a hostile client get.
#include "net/image_http_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUrl>
#include <memory>

#include "support/http_fetch.h"
#include "support/layout_image.h"
#include "support/raw_client.h"
#include "support/temp_tree.h"

namespace {
const QByteArray kSecret = "SECRET-ON-DISK";

QByteArray siteImage(const QByteArray &home = "<p>home</p>") {
  return layoutImage(0x10000, {{"/index.htm", home},
                               {"/css/style.css", "h1{}"},
                               {"/js/app.js", "go()"},
                               {"/img/logo.gif", "GIF89a"},
                               {"/data.json", "{}"},
                               {"/font.woff2", "wOF2"},
                               {"/\xCB\xB5\xC3\xF7.txt", "gbk"}});  // /说明.txt in GBK
}

struct Server {
  ImageHttpServer http;
  QString url;
  explicit Server(const QByteArray &image = siteImage(), NameEncoding names = NameEncoding::Gbk,
                  HttpLimits limits = {})
      : http(limits) {
    if (!image.isEmpty()) http.setSite(std::make_shared<const ImageSite>(image, names));
    http.listen(QHostAddress::LocalHost, 0);
    url = QStringLiteral("http://127.0.0.1:%1").arg(http.port());
  }
};
}  // namespace

class ImageHttpServerTest : public QObject {
  Q_OBJECT
  TempTree disk_;

 private slots:
  // Secrets beside and above the working folder, where a path that escaped would find them.
  void initTestCase() {
    disk_.write("secret.txt", kSecret);
    disk_.write("www/secret.txt", kSecret);
    disk_.write("www/index.htm", kSecret);
    QVERIFY(QDir::setCurrent(disk_.mkdir("www/css")));
  }
  void types_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("index") << "/" << QByteArray("text/html") << QByteArray("<p>home</p>");
    QTest::newRow("css") << "/css/style.css" << QByteArray("text/css") << QByteArray("h1{}");
    QTest::newRow("js") << "/js/app.js" << QByteArray("text/javascript") << QByteArray("go()");
    QTest::newRow("gif") << "/img/logo.gif" << QByteArray("image/gif") << QByteArray("GIF89a");
    QTest::newRow("json") << "/data.json" << QByteArray("application/json") << QByteArray("{}");
    QTest::newRow("woff2") << "/font.woff2" << QByteArray("font/woff2") << QByteArray("wOF2");
    QTest::newRow("GBK name in its stored bytes")
        << "/%CB%B5%C3%F7.txt" << QByteArray("text/plain") << QByteArray("gbk");
  }
  void types() {
    QFETCH(QString, path);
    QFETCH(QByteArray, type);
    QFETCH(QByteArray, body);
    Server server;
    const HttpReply reply = fetch(server.url + path);
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.headers.value("content-type"), type);  // no charset added
    QCOMPARE(reply.headers.value("content-length"), QByteArray::number(body.size()));
    QCOMPARE(reply.body, body);

    const HttpReply head = fetch(server.url + path, "HEAD");
    QCOMPARE(head.status, 200);
    QCOMPARE(head.headers.value("content-type"), type);
    QCOMPARE(head.headers.value("content-length"), QByteArray::number(body.size()));
    QVERIFY(head.body.isEmpty());
  }

  void notFoundListsTheFiles() {
    Server server;
    const HttpReply reply = fetch(server.url + "/nothing.htm");
    QCOMPARE(reply.status, 404);
    QCOMPARE(reply.headers.value("content-type"), QByteArray("text/html; charset=utf-8"));
    QVERIFY(reply.body.contains("<a href=\"/js/app.js\">/js/app.js</a>"));
    QVERIFY(QString::fromUtf8(reply.body).contains("/说明.txt"));
  }

  void othersMethodsGet405_data() {
    QTest::addColumn<QByteArray>("method");
    for (const char *method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS"})
      QTest::newRow(method) << QByteArray(method);
  }
  void othersMethodsGet405() {
    QFETCH(QByteArray, method);
    Server server;
    const HttpReply reply = fetch(server.url + "/index.htm", method);
    QCOMPARE(reply.status, 405);
    QCOMPARE(reply.headers.value("allow"), QByteArray("GET, HEAD"));
    const QList<HttpReply> raw =
        rawRequests(server.http.port(), method + " /index.htm HTTP/1.1\r\nHost: x\r\n\r\n");
    QCOMPARE(raw.size(), 1);
    QCOMPARE(raw[0].status, 405);
  }

  // Request lines written byte for byte, as no browser would send them: only the listing comes
  // back, never a byte from the disk around the server.
  void traversal_data() {
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<int>("status");
    QTest::newRow("dot dot") << QByteArray("/../secret.txt") << 404;
    QTest::newRow("deep dot dot") << QByteArray("/css/../../../../etc/passwd") << 404;
    QTest::newRow("encoded dots") << QByteArray("/%2e%2e/%2e%2e/secret.txt") << 404;
    QTest::newRow("encoded slashes") << QByteArray("/..%2f..%2fsecret.txt") << 404;
    QTest::newRow("double slash") << QByteArray("//etc/passwd") << 404;
    QTest::newRow("absolute path") << QByteArray("/etc/passwd") << 404;
    QTest::newRow("absolute URL") << QByteArray("http://127.0.0.1/../secret.txt") << 404;
    QTest::newRow("backslashes") << QByteArray("/..\\..\\secret.txt") << 404;
    QTest::newRow("NUL") << QByteArray("/secret.txt%00.htm") << 404;
    QTest::newRow("overlong UTF-8") << QByteArray("/%c0%ae%c0%ae/secret.txt") << 404;
    QTest::newRow("raw high bytes") << QByteArray("/\xE8\xAF\xB4/../secret.txt") << 404;
    // Longer than a connection may hold.
    QTest::newRow("overlong path") << "/" + QByteArray(60000, 'a') << 414;
  }
  void traversal() {
    QFETCH(QByteArray, target);
    QFETCH(int, status);
    Server server;
    const QList<HttpReply> replies =
        rawRequests(server.http.port(), "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
    QCOMPARE(replies.size(), 1);
    QCOMPARE(replies[0].status, status);
    QVERIFY(!replies[0].body.contains(kSecret));
    QVERIFY(!replies[0].body.contains("root:"));
  }

  // A request line may name the whole URL, as to a proxy: its path is what is asked for.
  void absoluteUrlsAskForTheirPath() {
    Server server;
    const QList<HttpReply> replies = rawRequests(
        server.http.port(), "GET http://127.0.0.1/css/style.css?v=1 HTTP/1.1\r\nHost: x\r\n\r\n");
    QCOMPARE(replies.size(), 1);
    QCOMPARE(replies[0].body, QByteArray("h1{}"));
  }

  void keepAliveAnswersEveryRequest() {
    Server server;
    const QList<HttpReply> replies = rawRequests(server.http.port(),
                                                 "GET /js/app.js HTTP/1.1\r\nHost: x\r\n\r\n"
                                                 "GET /missing HTTP/1.1\r\nHost: x\r\n\r\n"
                                                 "GET /css/style.css HTTP/1.1\r\nHost: x\r\n\r\n",
                                                 3);
    QCOMPARE(replies.size(), 3);
    QCOMPARE(replies[0].body, QByteArray("go()"));
    QCOMPARE(replies[1].status, 404);
    QCOMPARE(replies[2].body, QByteArray("h1{}"));
  }

  void utf8Names() {
    Server server(layoutImage(0, {{"/\xE8\xAF\xB4\xE6\x98\x8E.txt", "utf8"}}), NameEncoding::Utf8);
    QCOMPARE(fetch(server.url + "/说明.txt").body, QByteArray("utf8"));
    QCOMPARE(fetch(server.url + "/%E8%AF%B4%E6%98%8E.txt").body, QByteArray("utf8"));
  }

  void aNewImageServesNewPages() {
    Server server;
    QCOMPARE(fetch(server.url + "/").body, QByteArray("<p>home</p>"));
    server.http.setSite(std::make_shared<const ImageSite>(
        layoutImage(0, {{"/index.htm", "second"}, {"/new.htm", "new"}}), NameEncoding::Gbk));
    QCOMPARE(fetch(server.url + "/").body, QByteArray("second"));
    QCOMPARE(fetch(server.url + "/new.htm").body, QByteArray("new"));
    QCOMPARE(fetch(server.url + "/css/style.css").status, 404);
  }

  // The image an answer is written from stays whole until the answer has gone, though a new
  // one has taken its place and nothing else holds the old one.
  void aReplacedImageFinishesTheAnswersUnderWay() {
    const QByteArray big(32 * 1024 * 1024, 'a');  // far more than the sockets' buffers hold
    Server server(layoutImage(0, {{"/big.bin", big}}));
    RawClient reader(server.http.port());
    QVERIFY(reader.send("GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n"));
    QVERIFY(reader.someArrive());  // the answer is under way
    // Twice: the second image is made once the first is gone, where its bytes were if nothing
    // kept them.
    for (const char fill : {'b', 'c'})
      server.http.setSite(std::make_shared<const ImageSite>(
          layoutImage(0, {{"/big.bin", QByteArray(big.size(), fill)}}), NameEncoding::Gbk));
    const QList<HttpReply> answers = reader.answers(1, 10000);
    QCOMPARE(answers.size(), 1);
    QVERIFY(answers[0].body == big);
    QCOMPARE(fetch(server.url + "/big.bin").body.left(1), QByteArray("c"));
  }

  // A connection that sends nothing, or its request a byte at a time, or nothing more after an
  // answer, is closed once the time-out has passed, and not before.
  void lateRequestsAreClosed_data() {
    QTest::addColumn<QByteArray>("atOnce");
    QTest::addColumn<QByteArray>("trickled");  // a byte every 100 ms, for longer than the time-out
    const QByteArray get = "GET /index.htm HTTP/1.1\r\nHost: x\r\n";
    QTest::newRow("idle") << QByteArray() << QByteArray();
    QTest::newRow("quiet after an answer") << get + "\r\n" << QByteArray();
    QTest::newRow("slow headers") << QByteArray() << get + "X-Pad: " + QByteArray(100, 'a');
    QTest::newRow("slow body") << QByteArray("POST / HTTP/1.1\r\nContent-Length: 100\r\n\r\n")
                               << QByteArray(100, 'a');
  }
  void lateRequestsAreClosed() {
    QFETCH(QByteArray, atOnce);
    QFETCH(QByteArray, trickled);
    HttpLimits limits;
    limits.timeout = std::chrono::seconds(1);
    Server server(siteImage(), NameEncoding::Gbk, limits);
    RawClient late(server.http.port());
    QElapsedTimer clock;
    clock.start();
    QVERIFY(late.send(atOnce));
    bool closed = false;
    for (qsizetype sent = 0; !closed && clock.elapsed() < 5000; ++sent) {
      if (sent < trickled.size()) late.send(trickled.mid(sent, 1));
      closed = late.closedWithin(100);
    }
    QVERIFY2(closed, "still open after 5 s");
    QVERIFY2(clock.elapsed() >= 900,
             qPrintable(QString("closed after %1 ms").arg(clock.elapsed())));
    const std::optional<HttpReply> normal = getWithin(server.http.port(), "/css/style.css");
    QVERIFY(normal);
    QCOMPARE(normal->body, QByteArray("h1{}"));
  }

  void withoutAnImage() {
    Server server(QByteArray{});
    const HttpReply reply = fetch(server.url + "/");
    QCOMPARE(reply.status, 503);
    QVERIFY(reply.body.contains("no complete web image has arrived yet"));
  }

  // What a server holds open for a while, an event stream and a request on its way to the
  // proxy, ends with it: the client hears the end, and no connection is left behind.
  void whatIsHeldEndsWithTheServer_data() {
    QTest::addColumn<bool>("proxied");
    QTest::newRow("an event stream") << false;
    QTest::newRow("a request at the proxy") << true;
  }

  void whatIsHeldEndsWithTheServer() {
    QFETCH(bool, proxied);
    QTcpServer silent;  // a device's web server that never answers
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    auto server = std::make_unique<ImageHttpServer>();
    server->setReload(true);
    server->setProxy(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(silent.serverPort())));
    server->setSite(std::make_shared<const ImageSite>(siteImage(), NameEncoding::Gbk));
    server->listen(QHostAddress::LocalHost, 0);
    QTcpSocket client;
    client.connectToHost("127.0.0.1", server->port());
    QVERIFY(client.waitForConnected(5000));
    client.write(proxied ? "GET /api HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                         : "GET /.webup/reload HTTP/1.1\r\nHost: x\r\n\r\n");
    QByteArray seen;
    if (proxied)
      QVERIFY(QTest::qWaitFor([&] { return silent.hasPendingConnections(); }, 20000));
    else
      QVERIFY(
          QTest::qWaitFor([&] { return (seen += client.readAll()).contains("data: 1"); }, 20000));
    server.reset();
    QVERIFY(QTest::qWaitFor(
        [&] {
          seen += client.readAll();
          return client.state() == QAbstractSocket::UnconnectedState;
        },
        20000));
  }
};

QTEST_GUILESS_MAIN(ImageHttpServerTest)
#include "image_http_server_test.moc"
