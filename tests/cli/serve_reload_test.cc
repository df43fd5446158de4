// webup serve --reload: a page open in the browser shows each new pack without a reload by hand.
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <vector>

#include "support/chromium_page.h"
#include "support/http_fetch.h"
#include "support/serve_process.h"
#include "support/temp_tree.h"

namespace {
const QByteArray kPage = "<html><body><p id=\"text\">first</p></body></html>";

QByteArray ask(const QByteArray &path, const QByteArray &accept) {
  return "GET " + path + " HTTP/1.1\r\nHost: x\r\n" +
         (accept.isEmpty() ? QByteArray() : "Accept: " + accept + "\r\n") +
         "Connection: close\r\n\r\n";
}

// An event stream read as it comes.
struct Stream {
  QTcpSocket socket;
  QByteArray seen;
  explicit Stream(quint16 port) {
    socket.connectToHost("127.0.0.1", port);
    if (socket.waitForConnected(5000)) socket.write(ask("/.webup/reload", "text/event-stream"));
  }
  // Waits until `text` has come; false when it has not within 20 s.
  bool saw(const QByteArray &text) {
    return QTest::qWaitFor(
        [&] {
          seen += socket.readAll();
          return seen.contains(text);
        },
        20000);
  }
  bool closed() {
    return QTest::qWaitFor(
        [&] {
          seen += socket.readAll();
          return socket.state() == QAbstractSocket::UnconnectedState;
        },
        20000);
  }
};

// The serve's stderr line that starts with `prefix`, skipping the others.
bool saidOnStderr(ServeProcess &serve, const QByteArray &prefix) {
  for (int i = 0; i < 50; ++i) {
    const QByteArray line = serve.nextErrorLine(20000);
    if (line.isEmpty()) return false;
    if (line.startsWith(prefix)) return true;
  }
  return false;
}
}  // namespace

class ServeReloadTest : public QObject {
  Q_OBJECT
 private slots:
  // The script goes only into what a browser loads as a page, with --reload; everything else is
  // the image's bytes.
  void addsTheScriptToPagesOnly_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("accept");
    QTest::addColumn<bool>("script");
    const QByteArray browser = "text/html,application/xhtml+xml,*/*;q=0.8";
    QTest::newRow("a page load") << QStringList{"--reload"} << QByteArray("/") << browser << true;
    QTest::newRow("fetch(), verify")
        << QStringList{"--reload"} << QByteArray("/") << QByteArray("*/*") << false;
    QTest::newRow("no Accept") << QStringList{"--reload"} << QByteArray("/index.htm")
                               << QByteArray() << false;
    QTest::newRow("not HTML") << QStringList{"--reload"} << QByteArray("/style.css") << browser
                              << false;
    QTest::newRow("without --reload") << QStringList{} << QByteArray("/") << browser << false;
  }

  void addsTheScriptToPagesOnly() {
    QFETCH(QStringList, options);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, accept);
    QFETCH(bool, script);
    TempTree tree;
    tree.write("site/index.htm", kPage);
    tree.write("site/style.css", "p{}");
    ServeProcess serve(QStringList{tree.absolute("site"), "--quiet"} + options);
    const HttpReply reply = rawRequests(serve.port, ask(path, accept)).value(0);
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.body.contains("<script>"), script);
    if (script) {
      QVERIFY2(reply.body.endsWith("</script></body></html>"), reply.body.constData());
      QVERIFY(reply.body.contains("EventSource(\"/.webup/reload\")"));
      QVERIFY(!reply.headers.contains("etag"));
    } else {
      QCOMPARE(reply.body, path == "/style.css" ? QByteArray("p{}") : kPage);
    }
    // Serve's own path, only with --reload.
    const HttpReply events = rawRequests(serve.port, ask("/.webup/reload", "")).value(0);
    QCOMPARE(events.status, options.isEmpty() ? 404 : 200);
    QCOMPARE(events.headers.value("content-type") == "text/event-stream", !options.isEmpty());
  }

  // The stream says the image served as it opens, and each new one as it comes.
  void saysEachNewImage() {
    TempTree tree;
    tree.write("site/index.htm", kPage);
    ServeProcess serve({tree.absolute("site"), "--reload"});
    Stream stream(serve.port);
    QVERIFY2(stream.saw("\r\n\r\n"), stream.seen.constData());
    QVERIFY2(stream.seen.startsWith("HTTP/1.1 200"), stream.seen.constData());
    QVERIFY(stream.seen.toLower().contains("content-type: text/event-stream"));
    QVERIFY2(stream.saw("data: 1\n\n"), stream.seen.constData());
    QVERIFY(saidOnStderr(serve, "GET /.webup/reload 200 event stream"));
    tree.write("site/index.htm", "<p>second</p>");
    QVERIFY2(stream.saw("data: 2\n\n"), stream.seen.constData());
  }

  // Streams never take the server's places: past the most, a newcomer ends the oldest, and
  // pages are answered all the while.
  void streamsAreBounded() {
    TempTree tree;
    tree.write("site/index.htm", kPage);
    ServeProcess serve({tree.absolute("site"), "--reload", "--quiet"});
    std::vector<std::unique_ptr<Stream>> streams;
    for (int i = 0; i < 16; ++i) {
      streams.push_back(std::make_unique<Stream>(serve.port));
      QVERIFY(streams.back()->saw("data: 1\n\n"));
    }
    Stream newcomer(serve.port);
    QVERIFY(newcomer.saw("data: 1\n\n"));
    QVERIFY(streams.front()->closed());
    QCOMPARE(fetch(serve.url).body, kPage);
    tree.write("site/index.htm", "<p>second</p>");
    for (size_t i = 1; i < streams.size(); ++i) QVERIFY(streams[i]->saw("data: 2\n\n"));
    QVERIFY(newcomer.saw("data: 2\n\n"));
  }

  // Chromium with a page from serve --reload; an edit to the folder; the page's new text is
  // there, and no one pressed reload.
  void aBrowserShowsTheEdit() {
    const QString chromium = QStandardPaths::findExecutable("chromium");
    if (chromium.isEmpty()) QFAIL("chromium is not installed: run `make deps`, then the tests");
    TempTree tree;
    tree.write("site/index.htm", kPage);
    ServeProcess serve({tree.absolute("site"), "--reload"});
    QTemporaryDir profile;
    QProcess browser;
    startDumpingDom(browser, chromium, profile.path(), serve.url);
    QVERIFY(saidOnStderr(serve, "GET /.webup/reload 200 event stream"));
    tree.write("site/index.htm", "<html><body><p id=\"text\">second</p></body></html>");
    QVERIFY(saidOnStderr(serve, "GET / 200 "));
    QVERIFY(saidOnStderr(serve, "GET /.webup/reload 200 event stream"));
    // Virtual time stands still while a stream is open: once serve has gone, it runs out and
    // chromium hands back the page it shows.
    serve.process.kill();
    QVERIFY(browser.waitForFinished(180000));
    const QByteArray dom = browser.readAllStandardOutput();
    QVERIFY2(dom.contains("<p id=\"text\">second</p>"), dom.constData());
  }
};

QTEST_GUILESS_MAIN(ServeReloadTest)
#include "serve_reload_test.moc"
