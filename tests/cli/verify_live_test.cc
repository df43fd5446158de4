// An image held against what a web server serves: webup serve's own server, the emulator's HTTP
// face with an older image, and a hand-written server for the answers neither gives.
#include "cli/commands/net/verify_live.h"

#include <QPointer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include "cli/commands/net/device_http.h"
#include "core/image_site.h"
#include "net/image_http_server.h"
#include "support/layout_image.h"

namespace {
const QByteArray kGbkName = "/\xCB\xB5\xC3\xF7.txt";  // 说明.txt

struct Verified {
  int code = -1;
  QString out, err;
};

Verified verifyAt(const QByteArray &image, quint16 port, LiveVerifyOptions options = {},
                  NameEncoding names = NameEncoding::Gbk) {
  QString out, err;
  QTextStream outStream(&out), errStream(&err);
  CommandIo io{outStream, errStream};
  Verified v;
  const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(port);
  v.code = verifyServedPages({image, readImage(image)}, names, QUrl(url), options, io);
  outStream.flush();
  errStream.flush();
  // "@" stands for the server in the verdicts the tests expect.
  v.out = out.replace(url, "@");
  v.err = err.replace(url, "@");
  return v;
}

QByteArray imageOf(const QList<QByteArray> &names) {
  QList<ImageFileBytes> files;
  for (const QByteArray &name : names) files.append({name, "content of " + name});
  return layoutImage(0x10000, files);
}

// The three files the hand-written server's rows change.
const QByteArray kThreeFiles = layoutImage(
    0x10000, {{"/index.htm", "0123456789"}, {"/a.gif", "GIF89a"}, {"/js/app.js", "abc"}});

// A port nothing listens on: taken, then given back.
quint16 freePort() {
  QTcpServer server;
  return server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 0;
}

// A web server written by hand: it answers as ImageSite does, unless a row gives a request
// target other bytes (after a pause, when asked), and it keeps every target asked for.
class HandServer : public QObject {
 public:
  struct Answer {
    QByteArray bytes;
    int delayMs = 0;
    int dripMs = 0;  // then the body a byte at a time, this far apart
  };
  explicit HandServer(const QByteArray &image) : site_(image, NameEncoding::Gbk) {
    QVERIFY(server_.listen(QHostAddress::LocalHost, 0));
    connect(&server_, &QTcpServer::newConnection, this, &HandServer::accept);
  }
  quint16 port() const { return server_.serverPort(); }
  QHash<QByteArray, Answer> answers;
  QList<QByteArray> targets;
  bool silent = false;  // accepts, and never answers
  int mostOpen = 0;     // connections open at once
  // Until it has sent its first answer, more connections than this at once are reset, as a
  // small device's server does while it starts.
  int roomFor = 0;

 private:
  void accept() {
    while (QTcpSocket *socket = server_.nextPendingConnection()) {
      if (roomFor > 0 && !answered_ && open_ >= roomFor) {
        socket->abort();
        socket->deleteLater();
        continue;
      }
      mostOpen = std::max(mostOpen, ++open_);
      if (!silent) connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
      connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        --open_;
        pending_.remove(socket);  // the next socket may get its address
        socket->deleteLater();
      });
    }
  }
  void read(QTcpSocket *socket) {
    QByteArray &pending = pending_[socket];
    pending += socket->readAll();
    if (!pending.contains("\r\n\r\n")) return;
    const QByteArray target = pending.left(pending.indexOf("\r\n")).split(' ').value(1);
    targets.append(target);
    const Answer answer = answers.value(target, {siteAnswer(target)});
    if (answer.dripMs > 0) return drip(socket, answer);
    const auto send = [this, socket = QPointer<QTcpSocket>(socket), bytes = answer.bytes] {
      if (!socket) return;
      answered_ = true;
      socket->write(bytes);
      socket->disconnectFromHost();
    };
    if (answer.delayMs > 0)
      QTimer::singleShot(answer.delayMs, this, send);
    else
      send();
  }
  // The head at once, then a byte of the body each dripMs: never idle for long, never done.
  void drip(QTcpSocket *socket, const Answer &answer) {
    answered_ = true;
    const qsizetype head = answer.bytes.indexOf("\r\n\r\n") + 4;
    socket->write(answer.bytes.left(head));
    auto *timer = new QTimer(socket);
    connect(timer, &QTimer::timeout, socket, [socket, rest = answer.bytes.mid(head)]() mutable {
      if (rest.isEmpty()) return socket->disconnectFromHost();
      socket->write(rest.left(1));
      rest.remove(0, 1);
    });
    timer->start(answer.dripMs);
  }
  QByteArray siteAnswer(const QByteArray &target) const {
    const SiteResponse response = site_.respond("GET", target);
    QByteArray bytes = "HTTP/1.1 " + QByteArray::number(response.status) +
                       (response.status == 200 ? " OK" : " Not Found") + "\r\n";
    for (const auto &[name, value] : responseHeaders(response))
      bytes += name + ": " + value + "\r\n";
    return bytes + "Connection: close\r\n\r\n" + response.body;
  }

  ImageSite site_;
  QHash<QTcpSocket *, QByteArray> pending_;
  int open_ = 0;
  bool answered_ = false;
  QTcpServer server_;  // last: its sockets, closing as it goes, still find the members above
};
// "/page0.htm" ... for an image of `count` pages.
QList<QByteArray> pages(int count) {
  QList<QByteArray> names;
  for (int i = 0; i < count; ++i) names.append("/page" + QByteArray::number(i) + ".htm");
  return names;
}

// Every page answered right, each after 100 ms, so that requests overlap.
void answerSlowly(HandServer &server, const QByteArray &image, const QList<QByteArray> &names) {
  for (const QByteArray &name : names) {
    const SiteResponse response = ImageSite(image, NameEncoding::Gbk).respond("GET", name);
    QByteArray bytes = "HTTP/1.1 200 OK\r\n";
    for (const auto &[field, value] : responseHeaders(response))
      bytes += field + ": " + value + "\r\n";
    server.answers[name] = {bytes + "\r\n" + response.body, 100};
  }
}
}  // namespace

class VerifyLiveTest : public QObject {
  Q_OBJECT
 private slots:
  // webup serve's server over the very image: every name reaches it, whatever its bytes.
  void matchesWhatServeServes_data() {
    QTest::addColumn<QList<QByteArray>>("names");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::newRow("plain") << QList<QByteArray>{"/index.htm", "/css/style.css", "/img/logo.gif"}
                           << "the image matches @: 3 files\n"
                           << "";
    QTest::newRow("one file") << QList<QByteArray>{"/index.htm"} << "the image matches @: 1 file\n"
                              << "";
    QTest::newRow("names with bytes a URL must encode")
        << QList<QByteArray>{"/a b?c#d.htm", "/100%.htm", "/x!$&'()*+,;=:@~.htm", "no-slash.htm"}
        << "the image matches @: 4 files\n"
        << "";
    // A browser asks for a link's name in UTF-8; the device, comparing bytes, does not find
    // the GBK name, and verify says so rather than asking in the stored bytes.
    QTest::newRow("a GBK name, which no link reaches")
        << QList<QByteArray>{"/index.htm", kGbkName}
        << QString::fromUtf8("missing  /说明.txt: the device answers 404 Not Found\n")
        << "webup verify: the image does not match @: 1 of 2 files differs\n";
    QTest::newRow("a name twice: the device serves the first")
        << QList<QByteArray>{"/index.htm", "/a.htm", "a.htm"} << "the image matches @: 2 files\n"
        << "";
    QTest::newRow("a name no client can send")
        << QList<QByteArray>{"/index.htm", "/a/../b.htm"}
        << "failed   /a/../b.htm: no HTTP client can ask for this name as it is\n"
        << "webup verify: the image does not match @: 1 of 2 files differs\n";
  }
  void matchesWhatServeServes() {
    QFETCH(QList<QByteArray>, names);
    QFETCH(QString, out);
    QFETCH(QString, err);
    const QByteArray image = imageOf(names);
    ImageHttpServer server;
    server.setSite(std::make_shared<const ImageSite>(image, NameEncoding::Gbk));
    server.listen(QHostAddress::LocalHost, 0);
    const Verified v = verifyAt(image, server.port());
    QCOMPARE(v.out, out);
    QCOMPARE(v.err, err);
    QCOMPARE(v.code, err.isEmpty() ? 0 : 1);
  }

  // The emulator still serving the image before the last one: each change is a line.
  void namesWhatAnOlderImageLacks() {
    const QByteArray older = layoutImage(
        0x10000, {{"/index.htm", "0123456789"}, {"/js/app.js", "abcdefg"}, {"/same.txt", "s"}});
    const QByteArray newer = layoutImage(0x10000, {{"/index.htm", "012X456789"},
                                                   {"/js/app.js", "abcdefgh"},
                                                   {"/same.txt", "s"},
                                                   {"/new.htm", "new"}});
    DeviceHttpFace face;
    face.start({QHostAddress::LocalHost, 0}, {}, NameEncoding::Gbk);
    QCOMPARE(face.received(older), std::nullopt);
    const Verified v = verifyAt(newer, QUrl(face.url()).port());
    QCOMPARE(v.out, QString("differs  /index.htm: first difference at offset 3\n"
                            "differs  /js/app.js: first difference at offset 7 (8 bytes in the "
                            "image, 7 served)\n"
                            "missing  /new.htm: the device answers 404 Not Found\n"));
    QCOMPARE(v.err, QString("webup verify: the image does not match @: 3 of 4 files differ\n"));
    QCOMPARE(v.code, 1);
    QCOMPARE(verifyAt(older, QUrl(face.url()).port()).out,
             QString("the image matches @: 3 files\n"));
  }

  // Answers a small device server may give; each row changes the answer for one target.
  void reportsEachWrongAnswer_data() {
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<QString>("line");
    const QByteArray ok = "HTTP/1.1 200 OK\r\n";
    QTest::newRow("all served") << QByteArray() << QByteArray() << 0 << "";
    QTest::newRow("404") << QByteArray("/a.gif")
                         << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n") << 0
                         << "missing  /a.gif: the device answers 404 Not Found";
    QTest::newRow("redirect not followed")
        << QByteArray("/index.htm")
        << QByteArray("HTTP/1.1 302 Found\r\nLocation: /js/app.js\r\nContent-Length: 0\r\n\r\n")
        << 0 << "missing  /index.htm: the device answers 302 Found, to /js/app.js";
    QTest::newRow("control bytes in the reason")
        << QByteArray("/a.gif")
        << QByteArray("HTTP/1.1 500 Bad\x1b[2J\r\nContent-Length: 0\r\n\r\n") << 0
        << "missing  /a.gif: the device answers 500 Bad?[2J";
    QTest::newRow("slow") << QByteArray("/a.gif") << ok + "Content-Length: 6\r\n\r\nGIF89a" << 5000
                          << "failed   /a.gif: no answer within 500 ms";
    QTest::newRow("closes mid-body")
        << QByteArray("/index.htm") << ok + "Content-Length: 10\r\n\r\n01234" << 0
        << "failed   /index.htm: the answer stopped after 5 of 10 bytes: Connection closed";
    QTest::newRow("Content-Length short of the file")
        << QByteArray("/index.htm") << ok + "Content-Length: 5\r\n\r\n0123456789" << 0
        << "differs  /index.htm: first difference at offset 5 (10 bytes in the image, 5 served)";
    QTest::newRow("Content-Length beside chunks")
        << QByteArray("/index.htm")
        << ok +
               "Transfer-Encoding: chunked\r\nContent-Length: 4\r\n\r\na\r\n0123456789\r\n0\r\n\r\n"
        << 0
        << "length   /index.htm: the device announces 4 bytes (Content-Length) and sends 10, as "
           "many as the image holds";
    QTest::newRow("Content-Length past any limit")
        << QByteArray("/index.htm") << ok + "Content-Length: 100000000\r\n\r\n0123456789" << 0
        << "length   /index.htm: the device announces 100,000,000 bytes (Content-Length), the "
           "image holds 10";
    QTest::newRow("longer, announced")
        << QByteArray("/js/app.js") << ok + "Content-Length: 5\r\n\r\nabcde" << 0
        << "differs  /js/app.js: first difference at offset 3 (3 bytes in the image, 5 served)";
    QTest::newRow("a changed byte")
        << QByteArray("/js/app.js") << ok + "Content-Length: 3\r\n\r\naXc" << 0
        << "differs  /js/app.js: first difference at offset 1";
    QTest::newRow("endless body, no length")
        << QByteArray("/index.htm") << ok + "\r\n0123456789" + QByteArray(200 * 1024, 'x') << 0
        << "differs  /index.htm: first difference at offset 10 (10 bytes in the image, more than "
           "65,546 served)";
  }
  void reportsEachWrongAnswer() {
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, answer);
    QFETCH(int, delayMs);
    QFETCH(QString, line);
    HandServer server(kThreeFiles);
    if (!target.isEmpty()) server.answers[target] = {answer, delayMs};
    const Verified v = verifyAt(kThreeFiles, server.port(), {4, 500});
    QCOMPARE(v.out, line.isEmpty() ? "the image matches @: 3 files\n" : line + '\n');
    QCOMPARE(v.err, line.isEmpty()
                        ? QString()
                        : "webup verify: the image does not match @: 1 of 3 files differs\n");
    QCOMPARE(v.code, line.isEmpty() ? 0 : 1);
    // Each file asked for (the manager may ask again for one whose answer it dropped).
    QCOMPARE(QSet<QByteArray>(server.targets.begin(), server.targets.end()),
             (QSet<QByteArray>{"/index.htm", "/a.gif", "/js/app.js"}));
  }

  // A server that drips an answer is never idle for the inactivity time-out; the whole run
  // has a deadline of its own, and the rest of the image is not waited for past it.
  void aDrippingServerMeetsTheDeadline() {
    HandServer server(kThreeFiles);
    server.answers["/index.htm"] = {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789", 0,
                                    150};
    const Verified v = verifyAt(kThreeFiles, server.port(), {4, 1000, 500});
    QVERIFY2(QRegularExpression("^failed   /index.htm: the answer stopped after \\d of 10 bytes: "
                                "not served whole within 500 ms, the time the verify may take "
                                "\\(--max-time\\)\n$")
                 .match(v.out)
                 .hasMatch(),
             qPrintable(v.out));
    QCOMPARE(v.code, 1);
  }

  // The stored bytes, percent-encoded, are what the server is asked for.
  // As a browser following a link: UTF-8, whatever the image stores, percent-encoded.
  void asksAsABrowserFollowingALink_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("target");
    QTest::newRow("GBK") << kGbkName << QByteArray("/%E8%AF%B4%E6%98%8E.txt");
    QTest::newRow("space, ? and #")
        << QByteArray("/a b?c#d.htm") << QByteArray("/a%20b%3Fc%23d.htm");
    QTest::newRow("%") << QByteArray("/100%.htm") << QByteArray("/100%25.htm");
    QTest::newRow("no slash in front") << QByteArray("js/app.js") << QByteArray("/js/app.js");
  }
  void asksAsABrowserFollowingALink() {
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, target);
    const QByteArray image = imageOf({name});
    HandServer server(image);
    const Verified v = verifyAt(image, server.port());
    QCOMPARE(server.targets, QList<QByteArray>{target});
    QCOMPARE(v.code, name == kGbkName ? 1 : 0);  // the hand server compares bytes too
  }

  // Never more requests in flight than asked for: a small device takes only a few connections.
  void asksAFewAtATime() {
    const QList<QByteArray> names = pages(8);
    const QByteArray image = imageOf(names);
    HandServer server(image);
    answerSlowly(server, image, names);
    const Verified v = verifyAt(image, server.port(), {2, 5000});
    QCOMPARE(v.out, QString("the image matches @: 8 files\n"));
    QCOMPARE(server.targets.size(), 8);
    QVERIFY2(server.mostOpen <= 2, qPrintable(QString::number(server.mostOpen)));
  }

  // A device whose web server, starting, takes two connections and resets the rest: the files
  // refused before any answer came are asked again once one has, not reported as failed.
  void aSmallServerIsAskedAgain() {
    const QList<QByteArray> names = pages(6);
    const QByteArray image = imageOf(names);
    HandServer server(image);
    server.roomFor = 2;
    answerSlowly(server, image, names);
    const Verified v = verifyAt(image, server.port(), {4, 5000});
    QCOMPARE(v.out, QString("the image matches @: 6 files\n"));
    QCOMPARE(v.code, 0);
  }

  // No answer at all: one line that says so and what to check, not one per file.
  void saysOnceWhenNothingAnswers_data() {
    QTest::addColumn<bool>("listening");
    QTest::addColumn<QString>("err");
    QTest::newRow("nothing listens")
        << false << "cannot reach http://127.0.0.1:%1/: Connection refused";
    QTest::newRow("listens, never answers")
        << true << "no answer from http://127.0.0.1:%1/ within 300 ms";
  }
  void saysOnceWhenNothingAnswers() {
    QFETCH(bool, listening);
    QFETCH(QString, err);
    HandServer server(kThreeFiles);
    server.silent = true;
    const quint16 port = listening ? server.port() : freePort();
    const Verified v = verifyAt(kThreeFiles, port, {4, 300});
    QCOMPARE(v.out, QString());
    QCOMPARE(v.err, "webup verify: " +
                        err.arg(port).replace(QString("http://127.0.0.1:%1/").arg(port), "@") +
                        ". Check the device's address and port, that it is on, and that its web "
                        "server runs.\n");
    QCOMPARE(v.code, 1);
  }

  // After a transfer the device's web server comes back: any answer will do, a 503 too.
  void waitsForTheServer_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("comes");
    QTest::newRow("starts listening later") << "later" << true;
    QTest::newRow("answers 503") << "503" << true;
    QTest::newRow("never there") << "none" << false;
  }
  void waitsForTheServer() {
    QFETCH(QString, server);
    QFETCH(bool, comes);
    const quint16 port = freePort();
    QTcpServer later;
    ImageHttpServer emptyDevice;
    if (server == "later")
      QTimer::singleShot(600, &later, [&] {
        QVERIFY(later.listen(QHostAddress::LocalHost, port));
        connect(&later, &QTcpServer::newConnection, &later, [&] {
          QTcpSocket *socket = later.nextPendingConnection();
          socket->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
          socket->disconnectFromHost();
        });
      });
    if (server == "503") emptyDevice.listen(QHostAddress::LocalHost, port);
    QString why;
    const QUrl base(QStringLiteral("http://127.0.0.1:%1/").arg(port));
    QCOMPARE(waitForServer(base, comes ? 20000 : 700, why), comes);
    if (comes)
      QCOMPARE(why, QString());
    else
      QCOMPARE(why, QStringLiteral("no answer from http://127.0.0.1:%1/ within 700 ms: Connection "
                                   "refused")
                        .arg(port));
  }

  void readsTheServerUrl_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("why");
    QTest::newRow("host") << "http://192.168.0.1"
                          << "http://192.168.0.1/"
                          << "";
    QTest::newRow("host, port, root") << "http://127.0.0.1:8080/"
                                      << "http://127.0.0.1:8080/"
                                      << "";
    QTest::newRow("upper case") << "HTTP://Device.Local:80/"
                                << "http://device.local:80/"
                                << "";
    QTest::newRow("https") << "https://192.168.0.1/"
                           << ""
                           << "https is not asked for: a device serves its pages over plain HTTP";
    QTest::newRow("no scheme") << "192.168.0.1"
                               << ""
                               << "is no http:// address with a host";
    QTest::newRow("other scheme") << "ftp://192.168.0.1/"
                                  << ""
                                  << "is no http:// address";
    QTest::newRow("no host") << "http:///index.htm"
                             << ""
                             << "is no http:// address with a host";
    QTest::newRow("a path") << "http://192.168.0.1/index.htm"
                            << ""
                            << "takes no path";
    QTest::newRow("a query") << "http://192.168.0.1/?a=1"
                             << ""
                             << "takes no path";
    QTest::newRow("port 0") << "http://192.168.0.1:0/"
                            << ""
                            << "port 0";
    QTest::newRow("port too large") << "http://192.168.0.1:70000/"
                                    << ""
                                    << "is no URL";
    QTest::newRow("password, never echoed") << "http://admin:secret@192.168.0.1/"
                                            << ""
                                            << "no user name or password";
  }
  void readsTheServerUrl() {
    QFETCH(QString, text);
    QFETCH(QString, url);
    QFETCH(QString, why);
    const Parsed<QUrl> parsed = serverUrlFrom(text);
    const QString reason = parsed.reason();
    QCOMPARE(parsed ? parsed->toString() : QString(), url);
    QVERIFY2(why.isEmpty() ? reason.isEmpty() : reason.contains(why), qPrintable(reason));
    if (!why.isEmpty())
      QVERIFY2(reason.endsWith("give it as http://HOST[:PORT]/"), qPrintable(reason));
    QVERIFY(!reason.contains("secret"));
  }
};

QTEST_GUILESS_MAIN(VerifyLiveTest)
#include "verify_live_test.moc"
