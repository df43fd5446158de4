// The HTTP face over real sockets: what a browser and a hostile client get.
#include "net/image_http_server.h"

#include <QDir>
#include <QTest>

#include "core/image_layout.h"
#include "support/http_fetch.h"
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
  explicit Server(const QByteArray &image = siteImage(), NameEncoding names = NameEncoding::Gbk) {
    if (!image.isEmpty()) http.setSite(std::make_shared<const ImageSite>(image, names));
    if (!http.listen(QHostAddress::LocalHost, 0)) qFatal("cannot listen");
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
    QTest::newRow("GBK name") << "/说明.txt" << QByteArray("text/plain") << QByteArray("gbk");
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
    QTest::newRow("dot dot") << QByteArray("/../secret.txt");
    QTest::newRow("deep dot dot") << QByteArray("/css/../../../../etc/passwd");
    QTest::newRow("encoded dots") << QByteArray("/%2e%2e/%2e%2e/secret.txt");
    QTest::newRow("encoded slashes") << QByteArray("/..%2f..%2fsecret.txt");
    QTest::newRow("double slash") << QByteArray("//etc/passwd");
    QTest::newRow("absolute path") << QByteArray("/etc/passwd");
    QTest::newRow("absolute URL") << QByteArray("http://127.0.0.1/../secret.txt");
    QTest::newRow("backslashes") << QByteArray("/..\\..\\secret.txt");
    QTest::newRow("NUL") << QByteArray("/secret.txt%00.htm");
    QTest::newRow("overlong UTF-8") << QByteArray("/%c0%ae%c0%ae/secret.txt");
    QTest::newRow("raw high bytes") << QByteArray("/\xE8\xAF\xB4/../secret.txt");
    QTest::newRow("overlong path") << "/" + QByteArray(60000, 'a');
  }
  void traversal() {
    QFETCH(QByteArray, target);
    Server server;
    const QList<HttpReply> replies =
        rawRequests(server.http.port(), "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
    QCOMPARE(replies.size(), 1);
    for (const HttpReply &reply : replies) {
      QVERIFY(reply.status == 404 || reply.status == 400);
      QVERIFY(!reply.body.contains(kSecret));
      QVERIFY(!reply.body.contains("root:"));
    }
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

  void withoutAnImage() {
    Server server(QByteArray{});
    const HttpReply reply = fetch(server.url + "/");
    QCOMPARE(reply.status, 503);
    QVERIFY(reply.body.contains("no complete web image has arrived yet"));
  }
};

QTEST_GUILESS_MAIN(ImageHttpServerTest)
#include "image_http_server_test.moc"
