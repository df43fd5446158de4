// webup serve --proxy: the paths the image does not hold go to a web server of the test's own.
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <memory>
#include <vector>

#include "support/http_fetch.h"
#include "support/serve_process.h"
#include "support/temp_tree.h"

namespace {
// A device's web server: it keeps what each request brought and answers them all alike, or
// never.
class FakeDevice : public QObject {
 public:
  // Listens on a port the system picks, on localhost only. Every connection appends to the one
  // shared `received` buffer. When `answers` is false, no socket is ever written to or closed, so
  // the client waits until it gives up.
  explicit FakeDevice(bool answers) {
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, [this, answers] {
      QTcpSocket *socket = server_.nextPendingConnection();
      connect(socket, &QTcpSocket::readyRead, socket, [this, socket, answers] {
        received += socket->readAll();
        // Nothing is answered until the blank line that ends the head has arrived. After that,
        // each further chunk re-checks the whole buffer.
        if (!answers || !received.contains("\r\n\r\n")) return;
        const QByteArray length = "content-length: ";
        const qsizetype at = received.toLower().indexOf(length);
        // Searches the lower-cased buffer for the length field and reads the digits up to the next
        // CR. For example, "Content-Length: 3\r\n" gives 3. Without the field the body counts as
        // 0.
        const qsizetype body = at < 0 ? 0 : received.mid(at + length.size()).split('\r')[0].toInt();
        // Waits for the head plus its four-byte terminator plus the body. If "\r\n\r\n" starts at
        // 56 and the body is 3, answering needs at least 63 bytes.
        if (received.size() < received.indexOf("\r\n\r\n") + 4 + body) return;
        // The same reply goes to every request. Its Keep-Alive and Cache-Control max-age=600 are
        // the fields the test expects serve to drop or replace. Content-Length 11 is the size of
        // {"ok":true}.
        socket->write(
            "HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nX-Device: unit3\r\n"
            "Keep-Alive: timeout=5\r\nCache-Control: max-age=600\r\nContent-Length: 11\r\n"
            "Connection: close\r\n\r\n{\"ok\":true}");
        // Closing after the reply is what ends the exchange for serve's side.
        socket->disconnectFromHost();
      });
    });
  }
  // The trailing slash is part of the URL handed to --proxy.
  QString url() const { return QStringLiteral("http://127.0.0.1:%1/").arg(server_.serverPort()); }
  // Holds all bytes from all connections, in arrival order.
  QByteArray received;

 private:
  QTcpServer server_;
};

// Sends raw bytes to serve, then polls for up to 60 s until takeAnswer yields a reply from the
// bytes gathered so far. It returns a default HttpReply when the connection fails or no reply is
// complete in time.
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

// A device's web server that keeps every request whole, byte for byte, and answers each with
// the bytes it is given, once `together` requests are in at once (a device whose calls are
// slow: each waits for the others).
class RecordingDevice : public QObject {
 public:
  // `together` sets how many complete requests must be waiting before any is answered. The default
  // of 1 answers each request as soon as it is whole.
  explicit RecordingDevice(QByteArray answer, int together = 1)
      : answer_(std::move(answer)), together_(together) {
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
      // Drains every pending connection, because one newConnection signal can stand for several
      // sockets.
      while (QTcpSocket *socket = server_.nextPendingConnection()) {
        // Counts sockets accepted, whether or not a request followed. A count of 0 shows serve
        // never reached the device.
        ++connections;
        auto *pending = new QByteArray;
        // Each socket gets its own heap buffer, which lives exactly as long as the socket does.
        connect(socket, &QObject::destroyed, this, [pending] { delete pending; });
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, pending] {
          *pending += socket->readAll();
          const qsizetype head = pending->indexOf("\r\n\r\n");
          if (head < 0) return;
          const QByteArray name = "\r\ncontent-length: ";
          // Looks only in the head, and only at a name that begins a line (the leading CRLF). A
          // body or a field such as X-Content-Length therefore cannot set the length.
          const qsizetype at = pending->left(head).toLower().indexOf(name);
          const int body = at < 0 ? 0 : pending->mid(at + name.size()).split('\r')[0].toInt();
          if (pending->size() < head + 4 + body) return;
          // A request is recorded only once its whole body is in, so `requests` never holds a
          // partial request.
          requests << *pending;
          waiting_ << socket;
          // With together_ of 8, the first seven sockets wait unanswered. The batch is written
          // only when the eighth complete request arrives.
          if (waiting_.size() < together_) return;
          // Taking the list empties waiting_ before writing, so the next batch counts from zero.
          for (QTcpSocket *each : std::exchange(waiting_, {})) {
            // Writes a copy with every "PORT" replaced by the listening port, leaving answer_
            // untouched for later batches.
            each->write(QByteArray(answer_).replace("PORT", QByteArray::number(port())));
            each->disconnectFromHost();
          }
        });
      }
    });
  }
  quint16 port() const { return server_.serverPort(); }
  QString url() const { return QStringLiteral("http://127.0.0.1:%1/").arg(port()); }
  QList<QByteArray> requests;  // each whole, as it came
  // Set only when a connection is accepted; it is never reset.
  int connections = 0;

 private:
  QByteArray answer_;
  int together_;
  // Sockets whose requests are complete but not yet answered.
  QList<QTcpSocket *> waiting_;
  QTcpServer server_;
};

// All that comes back for `request` until serve closes, with the Date the server writes as
// "DATE".
QByteArray exchange(quint16 port, const QByteArray &request) {
  QTcpSocket socket;
  socket.connectToHost("127.0.0.1", port);
  // The returned text can never equal an expected reply, so a failed connection shows up in the
  // comparison.
  if (!socket.waitForConnected(5000)) return "no connection";
  socket.write(request);
  QByteArray got;
  (void)QTest::qWaitFor(
      [&] {
        got += socket.readAll();
        // Done only when serve has closed the connection. Otherwise it gives up after 30 s and
        // returns whatever has arrived.
        return socket.state() == QAbstractSocket::UnconnectedState;
      },
      30000);
  // Picks up bytes that came in together with the close.
  got += socket.readAll();
  // Matches Date only as a whole line between two CRLFs, so it cannot be the status line.
  static const QRegularExpression date("\r\nDate: [^\r]*\r\n");
  return QString::fromLatin1(got).replace(date, "\r\nDate: DATE\r\n").toLatin1();
}

// What the device got, with the port it listens on as "PORT" and the language that the client
// of the proxy adds as "L".
QByteArray seenByDevice(QByteArray request, quint16 port) {
  static const QRegularExpression language("\r\nAccept-Language: [^\r]*\r\n");
  request.replace(":" + QByteArray::number(port) + "\r\n", ":PORT\r\n");
  return QString::fromLatin1(request).replace(language, "\r\nAccept-Language: L\r\n").toLatin1();
}
}  // namespace

// Each test starts its own devices, temporary site folder and serve process, so no state carries
// over between rows.
class ServeProxyTest : public QObject {
  Q_OBJECT
 private slots:
  void passesOnWhatTheImageDoesNotHold_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    // An empty value matches any received bytes; the test then stops after the status and body
    // checks.
    QTest::addColumn<QByteArray>("deviceSaw");  // the start of what the device was sent
    const QByteArray end = "Host: 127.0.0.1\r\nConnection: close\r\n\r\n";
    QTest::newRow("held by the image")
        << "GET /index.htm HTTP/1.1\r\n" + end << 200 << QByteArray("<p>page</p>") << QByteArray();
    // X-Hop is listed in Connection, so serve must not pass it on.
    QTest::newRow("the device's JSON")
        << QByteArray(
               "GET /api/state?unit=3&x HTTP/1.1\r\nX-Hop: 1\r\nHost: 127.0.0.1\r\n"
               "Connection: close, X-Hop\r\n\r\n")
        << 201 << QByteArray("{\"ok\":true}") << QByteArray("GET /api/state?unit=3&x HTTP/1.1\r\n");
    // The three body bytes follow the blank line, matching Content-Length 3.
    QTest::newRow("a form, with its body")
        << "POST /api/set HTTP/1.1\r\nContent-Length: 3\r\n" + end + "a=1" << 201
        << QByteArray("{\"ok\":true}") << QByteArray("POST /api/set HTTP/1.1\r\n");
  }

  void passesOnWhatTheImageDoesNotHold() {
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, deviceSaw);
    // The device answers as soon as a request is complete.
    FakeDevice device(true);
    TempTree tree;
    tree.write("site/index.htm", "<p>page</p>");
    ServeProcess serve({tree.absolute("site"), "--proxy", device.url(), "--quiet"});
    const HttpReply reply = ask(serve.port, request);
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.body, body);
    // On failure, the message prints everything the device received.
    QVERIFY2(device.received.startsWith(deviceSaw), device.received.constData());
    if (deviceSaw.isEmpty()) return;
    // Its headers come back, but not those of its own connection; no browser keeps it.
    QCOMPARE(reply.headers.value("x-device"), QByteArray("unit3"));
    // Serve replaces the device's max-age=600 with no-store.
    QCOMPARE(reply.headers.value("cache-control"), QByteArray("no-store"));
    QVERIFY(!reply.headers.contains("keep-alive"));
    // Nor are the client's: a field its Connection names stays with it.
    QVERIFY2(!device.received.toLower().contains("x-hop"), device.received.constData());
    // A POST body must reach the device unchanged, after the head.
    if (request.startsWith("POST")) QVERIFY(device.received.endsWith("\r\n\r\na=1"));
  }

  // What the browser sends and what the device answers, byte for byte both ways: what the
  // device gets ("" when it must not be asked) and what the browser gets back.
  void passesOnWhatEachSideExpects_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("deviceAnswer");
    QTest::addColumn<QByteArray>("deviceGets");
    QTest::addColumn<QByteArray>("browserGets");
    const QByteArray close = "Connection: close\r\n\r\n";
    // What the client of the proxy adds on its own, after the browser's fields.
    const QByteArray qt = "Accept-Language: L\r\nUser-Agent: Mozilla/5.0\r\n\r\n";
    // Serve sends these after the browser's fields, in this order, on every request it passes on.
    const QByteArray qtGet = "Accept-Encoding: identity\r\nConnection: close\r\n" + qt;
    const QByteArray ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    // The reply serve writes: Date and Connection first, then the device's fields, then
    // Cache-Control, with Content-Length last.
    const QByteArray okBack =
        "HTTP/1.1 200 OK\r\nDate: DATE\r\nConnection: close\r\nCache-Control: no-store\r\n"
        "Content-Length: 2\r\n\r\nok";
    // Both Set-Cookie lines come back separately and in order. Host is rewritten to the device's
    // address, and serve's own fields are inserted after Host.
    QTest::newRow("two cookies, each as it came")
        << "POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 3\r\n" + close + "a=1"
        << QByteArray(
               "HTTP/1.1 200 OK\r\nSet-Cookie: sid=1; Path=/; HttpOnly\r\n"
               "Set-Cookie: theme=dark; Expires=Wed, 21 Oct 2037 07:28:00 GMT\r\n"
               "Content-Length: 2\r\nConnection: close\r\n\r\nok")
        << QByteArray(
               "POST /login HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nAccept-Encoding: "
               "identity\r\nConnection: close\r\nContent-Length: 3\r\n" +
               qt + "a=1")
        << QByteArray(
               "HTTP/1.1 200 OK\r\nDate: DATE\r\nConnection: close\r\nSet-Cookie: sid=1; Path=/; "
               "HttpOnly\r\nSet-Cookie: theme=dark; Expires=Wed, 21 Oct 2037 07:28:00 "
               "GMT\r\nCache-Control: no-store\r\nContent-Length: 2\r\n\r\nok");
    // Every Proxy-* field and every field named in a Connection header is dropped, both on the
    // request and on the reply. X-Kept and X-Shown pass through.
    QTest::newRow("no Proxy-* either way, nor what Connection names")
        << QByteArray(
               "GET /api HTTP/1.1\r\nHost: localhost:8080\r\nProxy-Authorization: Basic "
               "eDp5\r\nProxy-Connection: keep-alive\r\nX-Mine: 1\r\nX-Kept: 2\r\n"
               "Connection: close, X-Mine\r\n\r\n")
        << QByteArray(
               "HTTP/1.1 200 OK\r\nProxy-Authenticate: Basic\r\nProxy-Status: x\r\n"
               "X-Theirs: 1\r\nX-Shown: 2\r\nContent-Length: 2\r\nConnection: close, "
               "X-Theirs\r\n\r\nok")
        << "GET /api HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nX-Kept: 2\r\n" + qtGet
        << QByteArray(
               "HTTP/1.1 200 OK\r\nDate: DATE\r\nConnection: close\r\nX-Shown: 2\r\nCache-Control: "
               "no-store\r\nContent-Length: 2\r\n\r\nok");
    // Two Cookie lines reach the device as one field, joined by "; ".
    QTest::newRow("two Cookie lines, one field")
        << "GET /api HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: a=1\r\nCookie: b=2\r\n" + close << ok
        << "GET /api HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nCookie: a=1; b=2\r\n" + qtGet << okBack;
    // An absolute-form target is reduced to its path and query.
    QTest::newRow("absolute-form: its path")
        << "GET http://127.0.0.1:8080/abs?x=1 HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n" + close << ok
        << "GET /abs?x=1 HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\n" + qtGet << okBack;
    // A leading // is kept as part of the path; it is not read as a host.
    QTest::newRow("a path that starts with //, as it is")
        << "GET //127.0.0.3:19001/np HTTP/1.1\r\nHost: 127.0.0.1\r\n" + close << ok
        << "GET //127.0.0.3:19001/np HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\n" + qtGet << okBack;
    // An empty deviceGets means the device must never be connected to. The 400 reply carries
    // no-cache, unlike the no-store of the other error replies.
    QTest::newRow("a folded field: 400, not passed on")
        << "GET /api HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Fold: aaa\r\n bbb ccc\r\n" + close << ok
        << QByteArray()
        << QByteArray(
               "HTTP/1.1 400 Bad Request\r\nDate: DATE\r\nConnection: close\r\nContent-Type: "
               "text/plain\r\nCache-Control: no-cache\r\nContent-Length: "
               "119\r\n\r\n400 Bad Request: a header field is folded onto a second line, "
               "or its name is not a token; send each field on one line.\n");
    const QByteArray misdirected =
        "HTTP/1.1 421 Misdirected Request\r\nDate: DATE\r\nConnection: close\r\nContent-Type: "
        "text/plain\r\nCache-Control: no-store\r\nContent-Length: 163\r\n\r\n421 "
        "Misdirected Request: serve passes requests on to the device only when their Host names "
        "the address serve listens on, or localhost; open the URL serve printed.\n";
    // A Host naming neither serve's address nor localhost is rejected before any connection to the
    // device.
    QTest::newRow("another name (DNS rebinding): 421")
        << "POST /api/reboot HTTP/1.1\r\nHost: rebind.example:8080\r\nContent-Length: 0\r\n" + close
        << ok << QByteArray() << misdirected;
    QTest::newRow("another address: 421")
        << "GET /api HTTP/1.1\r\nHost: 127.0.0.2\r\n" + close << ok << QByteArray() << misdirected;
    QTest::newRow("absolute-form naming another host: 421")
        << "GET http://127.0.0.3:19001/abs HTTP/1.1\r\nHost: 127.0.0.1\r\n" + close << ok
        << QByteArray() << misdirected;
    // Only the POST is refused; the next row shows a cross-site GET, which is passed on along with
    // its Sec-Fetch-Site field.
    QTest::newRow("a cross-site write: 403")
        << "POST /api/reboot HTTP/1.1\r\nHost: 127.0.0.1\r\nSec-Fetch-Site: cross-site\r\n"
           "Content-Length: 0\r\n" +
               close
        << ok << QByteArray()
        << QByteArray(
               "HTTP/1.1 403 Forbidden\r\nDate: DATE\r\nConnection: close\r\nContent-Type: "
               "text/plain\r\nCache-Control: no-store\r\nContent-Length: "
               "122\r\n\r\n403 Forbidden: serve does not pass on to the device a POST "
               "that a page of another site sent (Sec-Fetch-Site: cross-site).\n");
    QTest::newRow("a cross-site read goes on")
        << "GET /api HTTP/1.1\r\nHost: 127.0.0.1\r\nSec-Fetch-Site: cross-site\r\n" + close << ok
        << "GET /api HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nSec-Fetch-Site: cross-site\r\n" + qtGet
        << okBack;
  }

  void passesOnWhatEachSideExpects() {
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, deviceAnswer);
    QFETCH(QByteArray, deviceGets);
    QFETCH(QByteArray, browserGets);
    RecordingDevice device(deviceAnswer);
    TempTree tree;
    tree.write("site/index.htm", "<p>page</p>");
    ServeProcess serve({tree.absolute("site"), "--proxy", device.url(), "--quiet"});
    QCOMPARE(exchange(serve.port, request), browserGets);
    // A refused request must not even open a connection to the device.
    if (deviceGets.isEmpty()) {
      QCOMPARE(device.connections, 0);
      return;
    }
    QCOMPARE(device.requests.size(), 1);
    // Exactly one request reached the device, and it is compared byte for byte after normalizing
    // the port and the language.
    QCOMPARE(seenByDevice(device.requests.first(), device.port()), deviceGets);
  }

  // The preview's manifest is the new pages' or none: without --manifest, /webimg.json is the
  // preview's 404, not the device's old one.
  void neverAsksTheDeviceForTheManifest_data() {
    QTest::addColumn<QByteArray>("path");
    QTest::newRow("as linked") << QByteArray("/webimg.json");
    // Each of these paths names the manifest, once decoded or normalized.
    QTest::newRow("percent-encoded") << QByteArray("/webimg%2Ejson");
    QTest::newRow("with a dot segment") << QByteArray("/./webimg.json");
    QTest::newRow("doubled slash") << QByteArray("//webimg.json");
  }

  void neverAsksTheDeviceForTheManifest() {
    QFETCH(QByteArray, path);
    // If any request got through to the device, it would come back as 200 {} instead of a 404.
    RecordingDevice device("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");
    TempTree tree;
    tree.write("site/index.htm", "<p>page</p>");
    ServeProcess serve({tree.absolute("site"), "--proxy", device.url(), "--quiet"});
    const QByteArray got = exchange(
        serve.port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QVERIFY2(got.startsWith("HTTP/1.1 404 Not Found\r\n"), got.constData());
    QVERIFY2(got.contains("index.htm"), got.constData());  // the preview's list of its files
    QCOMPARE(device.connections, 0);
  }

  // Slow device calls, more than Qt keeps connections to one host: each has a connection of
  // its own at once, so the device gets them all together (it answers none before), and the
  // time of each counts from when the device was asked.
  void asksTheDeviceForEveryRequestAtOnce() {
    // With eight calls and `together` also set to eight, the device answers nothing until all
    // eight requests are in. If serve queued even one of them, the wait would time out with fewer
    // than eight recorded.
    constexpr int kCalls = 8;
    RecordingDevice device("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok",
                           kCalls);
    TempTree tree;
    tree.write("site/index.htm", "<p>page</p>");
    ServeProcess serve({tree.absolute("site"), "--proxy", device.url(), "--quiet"});
    // Held by pointer because QTcpSocket can be neither copied nor moved into a vector.
    std::vector<std::unique_ptr<QTcpSocket>> browsers;
    for (int i = 0; i < kCalls; ++i) {
      browsers.push_back(std::make_unique<QTcpSocket>());
      browsers.back()->connectToHost("127.0.0.1", serve.port);
      QVERIFY(browsers.back()->waitForConnected(5000));
      browsers.back()->write("GET /api/slow" + QByteArray::number(i) +
                             " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    }
    QList<QByteArray> answers(kCalls);
    (void)QTest::qWaitFor(
        [&] {
          bool all = true;
          for (int i = 0; i < kCalls; ++i) {
            answers[i] += browsers[i]->readAll();
            // The wait is over only when every socket has been closed by serve.
            all = all && browsers[i]->state() == QAbstractSocket::UnconnectedState;
          }
          return all;
        },
        30000);
    // All eight reached the device, and each browser received the full reply.
    QCOMPARE(device.requests.size(), kCalls);
    for (const QByteArray &answer : answers)
      QVERIFY2(answer.startsWith("HTTP/1.1 200 OK\r\n") && answer.endsWith("\r\n\r\nok"),
               answer.constData());
  }

  // One that is not there and one that never answers: 502, and serve goes on.
  void aDeviceThatDoesNotAnswer_data() {
    QTest::addColumn<bool>("listening");
    QTest::newRow("nothing listens") << false;
    QTest::newRow("never answers") << true;
  }

  void aDeviceThatDoesNotAnswer() {
    QFETCH(bool, listening);
    // This device never answers, so serve has to give up on it.
    auto device = std::make_unique<FakeDevice>(false);
    // The URL is taken before the server is destroyed, so the "nothing listens" row still points
    // serve at the same port.
    const QString url = device->url();
    if (!listening) device.reset();
    TempTree tree;
    tree.write("site/index.htm", "<p>page</p>");
    // No --quiet here, because the log line checked below is needed.
    ServeProcess serve({tree.absolute("site"), "--proxy", url});
    const HttpReply reply = ask(serve.port, "GET /api HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QCOMPARE(reply.status, 502);
    // The error body names the device URL that failed.
    QVERIFY2(reply.body.startsWith("502 Bad Gateway: " + url.toUtf8()), reply.body.constData());
    // The log line gives the method, path, status and body size in bytes.
    QCOMPARE(serve.nextErrorLine(),
             QByteArray("GET /api 502 ") + QByteArray::number(reply.body.size()) + " bytes");
    // Serve keeps serving the image after the failed call.
    QCOMPARE(fetch(serve.url).body, QByteArray("<p>page</p>"));
  }
};

// Runs the tests without a GUI application.
QTEST_GUILESS_MAIN(ServeProxyTest)
#include "serve_proxy_test.moc"
