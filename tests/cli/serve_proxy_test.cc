// webup serve --proxy: the paths the image does not hold go to a web server of the test's own.
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include "support/http_fetch.h"
#include "support/serve_process.h"
#include "support/temp_tree.h"

namespace {
// A device's web server: it keeps what each request brought and answers them all alike, or
// never.
class FakeDevice : public QObject {
 public:
  explicit FakeDevice(bool answers) {
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, [this, answers] {
      QTcpSocket *socket = server_.nextPendingConnection();
      connect(socket, &QTcpSocket::readyRead, socket, [this, socket, answers] {
        received += socket->readAll();
        if (!answers || !received.contains("\r\n\r\n")) return;
        const QByteArray length = "content-length: ";
        const qsizetype at = received.toLower().indexOf(length);
        const qsizetype body = at < 0 ? 0 : received.mid(at + length.size()).split('\r')[0].toInt();
        if (received.size() < received.indexOf("\r\n\r\n") + 4 + body) return;
        socket->write(
            "HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nX-Device: unit3\r\n"
            "Keep-Alive: timeout=5\r\nCache-Control: max-age=600\r\nContent-Length: 11\r\n"
            "Connection: close\r\n\r\n{\"ok\":true}");
        socket->disconnectFromHost();
      });
    });
  }
  QString url() const { return QStringLiteral("http://127.0.0.1:%1/").arg(server_.serverPort()); }
  QByteArray received;

 private:
  QTcpServer server_;
};

HttpReply ask(quint16 port, const QByteArray &request) {
  QTcpSocket socket;
  socket.connectToHost("127.0.0.1", port);
  QByteArray pending;
  std::optional<HttpReply> reply;
  if (!socket.waitForConnected(5000)) return {};
  socket.write(request);
  (void)QTest::qWaitFor(
      [&] {
        pending += socket.readAll();
        reply = takeAnswer(pending);
        return reply.has_value();
      },
      60000);
  return reply.value_or(HttpReply{});
}
}  // namespace

class ServeProxyTest : public QObject {
  Q_OBJECT
 private slots:
  void passesOnWhatTheImageDoesNotHold_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("deviceSaw");  // the start of what the device was sent
    const QByteArray end = "Host: x\r\nConnection: close\r\n\r\n";
    QTest::newRow("held by the image")
        << "GET /index.htm HTTP/1.1\r\n" + end << 200 << QByteArray("<p>page</p>") << QByteArray();
    QTest::newRow("the device's JSON")
        << QByteArray(
               "GET /api/state?unit=3&x HTTP/1.1\r\nX-Hop: 1\r\nHost: x\r\n"
               "Connection: close, X-Hop\r\n\r\n")
        << 201 << QByteArray("{\"ok\":true}") << QByteArray("GET /api/state?unit=3&x HTTP/1.1\r\n");
    QTest::newRow("a form, with its body")
        << "POST /api/set HTTP/1.1\r\nContent-Length: 3\r\n" + end + "a=1" << 201
        << QByteArray("{\"ok\":true}") << QByteArray("POST /api/set HTTP/1.1\r\n");
  }

  void passesOnWhatTheImageDoesNotHold() {
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, deviceSaw);
    FakeDevice device(true);
    TempTree tree;
    tree.write("site/index.htm", "<p>page</p>");
    ServeProcess serve({tree.absolute("site"), "--proxy", device.url(), "--quiet"});
    const HttpReply reply = ask(serve.port, request);
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.body, body);
    QVERIFY2(device.received.startsWith(deviceSaw), device.received.constData());
    if (deviceSaw.isEmpty()) return;
    // Its headers come back, but not those of its own connection; no browser keeps it.
    QCOMPARE(reply.headers.value("x-device"), QByteArray("unit3"));
    QCOMPARE(reply.headers.value("cache-control"), QByteArray("no-store"));
    QVERIFY(!reply.headers.contains("keep-alive"));
    // Nor are the client's: a field its Connection names stays with it.
    QVERIFY2(!device.received.toLower().contains("x-hop"), device.received.constData());
    if (request.startsWith("POST")) QVERIFY(device.received.endsWith("\r\n\r\na=1"));
  }

  // One that is not there and one that never answers: 502, and serve goes on.
  void aDeviceThatDoesNotAnswer_data() {
    QTest::addColumn<bool>("listening");
    QTest::newRow("nothing listens") << false;
    QTest::newRow("never answers") << true;
  }

  void aDeviceThatDoesNotAnswer() {
    QFETCH(bool, listening);
    auto device = std::make_unique<FakeDevice>(false);
    const QString url = device->url();
    if (!listening) device.reset();
    TempTree tree;
    tree.write("site/index.htm", "<p>page</p>");
    ServeProcess serve({tree.absolute("site"), "--proxy", url});
    const HttpReply reply = ask(serve.port, "GET /api HTTP/1.1\r\nHost: x\r\n\r\n");
    QCOMPARE(reply.status, 502);
    QVERIFY2(reply.body.startsWith("502 Bad Gateway: " + url.toUtf8()), reply.body.constData());
    QCOMPARE(serve.nextErrorLine(),
             QByteArray("GET /api 502 ") + QByteArray::number(reply.body.size()) + " bytes");
    QCOMPARE(fetch(serve.url).body, QByteArray("<p>page</p>"));
  }
};

QTEST_GUILESS_MAIN(ServeProxyTest)
#include "serve_proxy_test.moc"
