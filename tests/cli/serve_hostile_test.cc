// webup serve against clients no browser is. Each attack is bounded in bytes and time; during
// it or right after, an ordinary GET still comes back whole within 2 s, and the server's peak
// memory has grown by little: it keeps no body, no answer that is not read, no connection past
// its limits.
#include <QTest>
#include <memory>

#include "support/layout_image.h"
#include "support/raw_client.h"
#include "support/serve_process.h"
#include "support/temp_tree.h"

namespace {
const QByteArray kPage = "<p>still served</p>";
constexpr qsizetype kBigFile = 20 * 1024 * 1024;
constexpr int kConnectionCap = 256;  // the server's own
// 256 connections of 32 KiB each are 8 MiB; a body or an answer held whole would be far more.
// Built with the sanitizers, every allocation carries guard bytes and freed memory is held back
// a while, so the same connections cost about twice as much: still far below a body held whole.
#ifdef __SANITIZE_ADDRESS__
constexpr qint64 kMostGrowthKiB = 64 * 1024;
#else
constexpr qint64 kMostGrowthKiB = 16 * 1024;
#endif
const QByteArray kPiece(64 * 1024, 'x');
constexpr qint64 kPieces = 1600;  // 100 MiB in all

QByteArray get(const QByteArray &path, const QByteArray &headers = {}) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
}

// A ClientHello as browsers send it, made here so that the test is the same on every run. The
// 32-byte session id's length byte is a space, so libmicrohttpd reads the bytes up to the first
// line feed as a request line and refuses it.
QByteArray tlsHello() {
  QByteArray body = QByteArray::fromHex("0303") + QByteArray(32, '\x11') + '\x20' +
                    QByteArray(32, '\x22') + QByteArray::fromHex("000613011302130301 00");
  const QByteArray extensions = QByteArray::fromHex(
      "0000000e000c0000096c6f63616c686f7374"  // server name "localhost"
      "000a00080006001d00170018"              // supported groups
      "002b0003020304");                      // supported versions: TLS 1.3
  body += char(extensions.size() >> 8);
  body += char(extensions.size() & 0xFF);
  body += extensions;
  const qsizetype length = body.size();
  const QByteArray handshake =
      QByteArray::fromHex("01") + char(0) + char(length >> 8) + char(length & 0xFF) + body;
  return QByteArray::fromHex("160301") + char(handshake.size() >> 8) +
         char(handshake.size() & 0xFF) + handshake;
}
}  // namespace

class ServeHostileTest : public QObject {
  Q_OBJECT
  TempTree tree_;
  QString image_;
  std::unique_ptr<ServeProcess> serve_;
  qint64 startKiB_ = 0;

  void startServing(int descriptors = 0) {
    serve_ = std::make_unique<ServeProcess>(QStringList{image_}, descriptors);
    QVERIFY2(serve_->port != 0, "webup serve did not start");
    checkServedWhole();
    startKiB_ = serve_->peakKiB();
  }

  void checkServedWhole() {
    const std::optional<HttpReply> reply = getWithin(serve_->port, "/index.htm");
    QVERIFY2(reply, "an ordinary GET did not come back whole within 2 s");
    QCOMPARE(reply->status, 200);
    QCOMPARE(reply->body, kPage);
  }

  void checkStillServed() {
    checkServedWhole();
    if (QTest::currentTestFailed()) return;
    const qint64 grown = serve_->peakKiB() - startKiB_;
    QVERIFY2(grown < kMostGrowthKiB, qPrintable(QString("peak memory grew by %1 KiB").arg(grown)));
  }

 private slots:
  void initTestCase() {
    image_ = tree_.write("1.bin", layoutImage(0x10000, {{"/index.htm", kPage},
                                                        {"/big.bin", QByteArray(kBigFile, 'b')}}));
  }
  void init() { startServing(); }
  void cleanup() { serve_.reset(); }

  // 413 for a body over 64 KiB. One whose length is announced is refused before it is read, so
  // that most of it cannot even be sent; a chunked one is read and dropped as it comes, and
  // refused once it ends: the library cannot answer while a body is still arriving.
  void longBodiesAreRefused_data() {
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("piece");
    QTest::addColumn<QByteArray>("end");
    QTest::addColumn<bool>("readWhole");
    const QByteArray announced =
        "Content-Length: " + QByteArray::number(kPieces * kPiece.size()) + "\r\n";
    const QByteArray chunk = QByteArray::number(kPiece.size(), 16) + "\r\n" + kPiece + "\r\n";
    QTest::newRow("POST, 100 MiB") << "POST /index.htm HTTP/1.1\r\nHost: x\r\n" + announced + "\r\n"
                                   << kPiece << QByteArray() << false;
    QTest::newRow("GET with a 100 MiB body")
        << get("/index.htm", announced) << kPiece << QByteArray() << false;
    QTest::newRow("chunked POST, 100 MiB")
        << QByteArray("POST /index.htm HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n")
        << chunk << QByteArray("0\r\n\r\n") << true;
  }
  void longBodiesAreRefused() {
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, piece);
    QFETCH(QByteArray, end);
    QFETCH(bool, readWhole);
    RawClient client(serve_->port);
    QVERIFY(client.send(head));
    QCOMPARE(client.send(piece, kPieces, 60000), readWhole);
    if (!end.isEmpty()) QVERIFY(client.send(end));
    const QList<HttpReply> answers = client.answers(1);
    QCOMPARE(answers.size(), 1);
    QCOMPARE(answers[0].statusLine, QByteArray("HTTP/1.1 413 Content Too Large"));
    checkStillServed();
  }

  // How each request ends and what comes back, byte for byte on one connection: an answer says
  // HTTP/1.1, as a server that speaks it must, also to an HTTP/1.0 client, whose connection it
  // closes unless asked to keep it. `then` is sent once the first answer is in.
  void connectionRules_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("then");
    QTest::addColumn<QList<QByteArray>>("statusLines");
    QTest::addColumn<bool>("closes");
    const QByteArray ok = "HTTP/1.1 200 OK";
    const QByteArray postHead = "POST /index.htm HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n";
    QTest::newRow("Connection: close, then another request")
        << get("/index.htm", "Connection: close\r\n") + get("/index.htm") << QByteArray()
        << QList<QByteArray>{ok} << true;
    QTest::newRow("HTTP/1.0, then another request")
        << QByteArray("GET /index.htm HTTP/1.0\r\n\r\nGET /index.htm HTTP/1.0\r\n\r\n")
        << QByteArray() << QList<QByteArray>{ok} << true;
    QTest::newRow("HTTP/1.0 keep-alive")
        << QByteArray("GET /index.htm HTTP/1.0\r\nConnection: keep-alive\r\n\r\n") << QByteArray()
        << QList<QByteArray>{ok} << false;
    QTest::newRow("Expect: 100-continue")
        << postHead + "Content-Length: 5\r\n\r\n"
        << QByteArray("hello")
        << QList<QByteArray>{"HTTP/1.1 100 Continue", "HTTP/1.1 405 Method Not Allowed"} << false;
    QTest::newRow("Expect: 100-continue, too long")
        << postHead + "Content-Length: 100000000\r\n\r\n"
        << QByteArray() << QList<QByteArray>{"HTTP/1.1 413 Content Too Large"} << true;
    QTest::newRow("garbage") << QByteArray("hello there\r\n\r\n") << QByteArray()
                             << QList<QByteArray>{"HTTP/1.1 400 Bad Request"} << true;
    QTest::newRow("TLS hello") << tlsHello() << QByteArray()
                               << QList<QByteArray>{"HTTP/1.1 400 Bad Request"} << true;
    QTest::newRow("HTTP/2 preface")
        << QByteArray("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") << QByteArray()
        << QList<QByteArray>{"HTTP/1.1 505 HTTP Version Not Supported"} << true;
    // libmicrohttpd 0.9.75 closes without a word when the first line has no space in it.
    QTest::newRow("a line without a space")
        << QByteArray("\x01\x02\x03\r\n\r\n") << QByteArray() << QList<QByteArray>{} << true;
  }
  void connectionRules() {
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, then);
    QFETCH(QList<QByteArray>, statusLines);
    QFETCH(bool, closes);
    RawClient client(serve_->port);
    QVERIFY(client.send(request));
    if (!then.isEmpty()) {
      QCOMPARE(client.answers(1).size(), 1);
      QVERIFY(client.send(then));
    }
    QList<HttpReply> answers = client.answers(int(statusLines.size()) + 1, closes ? 2000 : 300);
    QList<QByteArray> got;
    for (const HttpReply &answer : answers) got << answer.statusLine;
    QCOMPARE(got, statusLines);
    if (closes) {
      QVERIFY(client.closedWithin(2000));
    } else {  // still open: it answers again
      QVERIFY(client.send(get("/index.htm")));
      QCOMPARE(client.answers(int(statusLines.size()) + 1).size(), statusLines.size() + 1);
    }
    checkStillServed();
  }

  // A client that asks for a 20 MiB file a hundred times over and reads nothing holds one
  // answer, in the socket's buffers, not a hundred in the server.
  void unreadAnswersWaitForTheReader() {
    RawClient greedy(serve_->port);
    QByteArray many;
    for (int i = 0; i < 100; ++i) many += get("/big.bin");
    QVERIFY(greedy.send(many));
    QTest::qWait(500);  // time to pile answers up, if it did
    checkStillServed();
  }

  // At its connections or out of descriptors, the server shuts the connection that has waited
  // longest for a request, as nginx does: clients that sit idle or drip their headers cannot
  // keep a newcomer out. The newest of them keeps its place and is answered when its request is
  // whole.
  void aFullServerServesANewcomer_data() {
    QTest::addColumn<int>("descriptors");
    QTest::addColumn<int>("clients");
    QTest::addColumn<QByteArray>("first");  // what each client sends at once
    QTest::addColumn<QByteArray>("then");   // a byte later, or the request once answered
    QTest::addColumn<QByteArray>("rest");   // what makes the newest client's request whole
    QTest::newRow("idle after an answer, at the cap")
        << 0 << kConnectionCap << get("/index.htm") << QByteArray() << get("/index.htm");
    QTest::newRow("dripping headers, at the cap")
        << 0 << kConnectionCap << QByteArray("GET /index.htm HTTP/1.1\r\nX-Drip: ")
        << QByteArray("a") << QByteArray("\r\n\r\n");
    QTest::newRow("1,000 idle, 256 descriptors")
        << 256 << 1000 << QByteArray() << QByteArray() << get("/index.htm");
  }
  void aFullServerServesANewcomer() {
    QFETCH(int, descriptors);
    QFETCH(int, clients);
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, then);
    QFETCH(QByteArray, rest);
    if (descriptors) startServing(descriptors);
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < clients; ++i) {
      held.push_back(std::make_unique<RawClient>(serve_->port));
      QVERIFY(held.back()->send(first));
    }
    const bool answered = first.endsWith("\r\n\r\n");
    for (const auto &client : held)
      QVERIFY(answered ? client->answers(1).size() == 1 : client->send(then));
    checkServedWhole();
    if (QTest::currentTestFailed()) return;
    QVERIFY2(held.front()->closedWithin(2000), "the oldest waiting connection is still open");
    QVERIFY(held.back()->send(rest));
    QCOMPARE(held.back()->answers(answered ? 2 : 1).size(), answered ? 2 : 1);
    checkStillServed();
  }

  // A connection whose answer is under way keeps its place. When every place is taken so, a
  // newcomer is shut at once rather than left waiting with no word, and the server does not
  // spin on the clients it cannot take; once the others go it answers again. (Out of
  // descriptors rather than at the cap: each answer under way holds megabytes of the kernel's
  // buffers.)
  void connectionsBeingAnsweredKeepTheirPlaces() {
    constexpr int kDescriptors = 48;
    startServing(kDescriptors);
    std::vector<std::unique_ptr<RawClient>> reading;  // the start of a 20 MiB answer, no more
    std::unique_ptr<RawClient> newcomer;
    while (!newcomer && reading.size() < kDescriptors) {
      auto client = std::make_unique<RawClient>(serve_->port);
      QVERIFY(client->send(get("/big.bin")));
      if (client->someArrive())
        reading.push_back(std::move(client));
      else
        newcomer = std::move(client);
    }
    QVERIFY(newcomer);
    QVERIFY2(newcomer->closedWithin(2000), "a newcomer waits for a place with no word");
    QVERIFY(reading.size() > kDescriptors / 2);
    std::vector<std::unique_ptr<RawClient>> more;
    for (int i = 0; i < 20; ++i) more.push_back(std::make_unique<RawClient>(serve_->port));
    const double before = serve_->cpuSeconds();
    QTest::qWait(1000);
    const double spent = serve_->cpuSeconds() - before;
    QVERIFY2(spent < 0.2, qPrintable(QString("%1 s of CPU in one second").arg(spent)));
    for (const auto &client : more) QVERIFY(client->closedWithin(2000));
    const QList<HttpReply> answers = reading.front()->answers(1, 10000);
    QCOMPARE(answers.size(), 1);
    QCOMPARE(answers[0].body.size(), kBigFile);
    reading.clear();
    checkStillServed();
  }
};

QTEST_GUILESS_MAIN(ServeHostileTest)
#include "serve_hostile_test.moc"
