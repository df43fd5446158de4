// webup serve --reload: a page open in the browser shows each new pack without a reload by hand.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <vector>

#include "core/reload_script.h"
#include "support/chromium_page.h"
#include "support/gunzip.h"
#include "support/http_fetch.h"
#include "support/run_command.h"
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
      QVERIFY2(reply.body.startsWith("<script>") && reply.body.endsWith("</script>" + kPage),
               reply.body.constData());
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

  // The script goes where nothing of the page's own has begun: no script, comment or string of
  // the page can hold it, the doctype still comes first, and a <meta charset> stays in the
  // bytes where the browser looks for it. "@" marks where it lands.
  void scriptGoesWhereThePageCannotSwallowIt_data() {
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QByteArray>("placed");
    QTest::newRow("a </body> in the page's own script")
        << QByteArray("<!DOCTYPE html><html><body><script>var tail = \"</body>\";</script>")
        << QByteArray("<!DOCTYPE html>@<html><body><script>var tail = \"</body>\";</script>");
    QTest::newRow("no doctype") << QByteArray("<html><body>x</body></html>")
                                << QByteArray("@<html><body>x</body></html>");
    QTest::newRow("a mark, space and a comment before the doctype")
        << QByteArray("\xEF\xBB\xBF\n<!-- built --> <!doctype html>\n<p>x</p>")
        << QByteArray("\xEF\xBB\xBF\n<!-- built --> <!doctype html>\n@<p>x</p>");
    QTest::newRow("an unclosed comment at the end")
        << QByteArray("<!DOCTYPE html><p>x</p><!-- </body>")
        << QByteArray("<!DOCTYPE html>@<p>x</p><!-- </body>");
    QTest::newRow("after the charset the browser looks for")
        << QByteArray("<!DOCTYPE html><html><head><meta charset=\"gbk\"><title>t</title>")
        << QByteArray("<!DOCTYPE html><html><head><meta charset=\"gbk\">@<title>t</title>");
    QTest::newRow("not after a charset inside a title")
        << QByteArray("<!DOCTYPE html><title><meta charset=gbk></title>")
        << QByteArray("<!DOCTYPE html>@<title><meta charset=gbk></title>");
    QTest::newRow("not after a charset inside a comment")
        << QByteArray("<!DOCTYPE html><p><!-- <meta charset=gbk> --></p>")
        << QByteArray("<!DOCTYPE html>@<p><!-- <meta charset=gbk> --></p>");
  }

  void scriptGoesWhereThePageCannotSwallowIt() {
    QFETCH(QByteArray, page);
    QFETCH(QByteArray, placed);
    SiteResponse response;
    response.contentType = "text/html";
    response.body = page;
    const QByteArray body = withReloadScript(response, 7).body;
    const qsizetype at = placed.indexOf('@');
    QVERIFY2(body.startsWith(placed.left(at) + "<script>"), body.constData());
    QVERIFY2(body.endsWith("</script>" + placed.mid(at + 1)), body.constData());
  }

  // A page stored gzip gets the script too: the answer is inflated, given it and deflated; the
  // image keeps its bytes, and a fetch() still gets them.
  void reloadsGzipPages() {
    const QByteArray page =
        "<!DOCTYPE html><html><body><p>" + QByteArray(2000, 'z') + "</p></body></html>";
    TempTree tree;
    tree.write("site/index.htm", page);
    ServeProcess serve({tree.absolute("site"), "--gzip", "--reload", "--quiet"});
    const QByteArray gzip = "Accept-Encoding: gzip\r\n";
    const HttpReply load =
        rawRequests(serve.port, "GET / HTTP/1.1\r\nHost: x\r\nAccept: text/html\r\n" + gzip +
                                    "Connection: close\r\n\r\n")
            .value(0);
    QCOMPARE(load.status, 200);
    QCOMPARE(load.headers.value("content-encoding"), QByteArray("gzip"));
    const std::optional<QByteArray> shown = gunzipMember(load.body);
    QVERIFY(shown);
    QVERIFY2(
        shown->startsWith("<!DOCTYPE html><script>") && shown->endsWith("</script>" + page.mid(15)),
        shown->constData());
    QCOMPARE(load.headers.value("content-length"), QByteArray::number(load.body.size()));
    const HttpReply script =
        rawRequests(serve.port, "GET / HTTP/1.1\r\nHost: x\r\nAccept: */*\r\n" + gzip +
                                    "Connection: close\r\n\r\n")
            .value(0);
    QCOMPARE(gunzipMember(script.body).value_or(""), page);
  }

  // An image file served with --reload is watched: a new one written over it is served, said
  // on stdout and on the stream.
  void watchesAnImageFile() {
    TempTree tree;
    tree.write("site/index.htm", kPage);
    const QString image = tree.absolute("1.bin");
    QCOMPARE(runCommandInProcess(
                 {"pack", tree.absolute("site"), "--start", "0", "--max", "FFFF", "-o", image})
                 .code,
             0);
    ServeProcess serve({image, "--reload", "--quiet"});
    QVERIFY(serve.nextLine().startsWith("image 1 file, "));
    Stream stream(serve.port);
    QVERIFY2(stream.saw("data: 1\n\n"), stream.seen.constData());
    tree.write("site/index.htm", "<p>second</p><p>and more</p>");
    QCOMPARE(runCommandInProcess(
                 {"pack", tree.absolute("site"), "--start", "0", "--max", "FFFF", "-o", image})
                 .code,
             0);
    QVERIFY2(stream.saw("data: 2\n\n"), stream.seen.constData());
    QVERIFY(serve.nextLine().startsWith("image 1 file, "));
    QCOMPARE(fetch(serve.url).body, QByteArray("<p>second</p><p>and more</p>"));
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

  // Chromium on a page of serve --reload while a build runs as they do: the folder removed,
  // made again, and a file of it written slowly. The browser lands on the whole new pages, raw
  // and gzip, after one repack, and no page before them.
  void aBrowserFollowsARebuild_data() {
    QTest::addColumn<QStringList>("options");
    QTest::newRow("raw") << QStringList{};
    QTest::newRow("gzip") << QStringList{"--gzip"};
  }

  void aBrowserFollowsARebuild() {
    QFETCH(QStringList, options);
    const QString chromium = QStandardPaths::findExecutable("chromium");
    if (chromium.isEmpty()) QFAIL("chromium is not installed: run `make deps`, then the tests");
    // Long enough that --gzip stores every file as NAME.gz.
    const QByteArray pad =
        "<p hidden>" + QByteArray("words the page repeats ").repeated(40) + "</p>";
    TempTree tree;
    tree.write("site/index.htm",
               "<!DOCTYPE html><html><body><p id=\"text\">first</p>" + pad + "</body></html>");
    ServeProcess serve(QStringList{tree.absolute("site"), "--reload", "--settle", "1000"} +
                       options);
    const QByteArray first = serve.nextLine();
    QTemporaryDir profile;
    QProcess browser;
    startDumpingDom(browser, chromium, profile.path(), serve.url);
    QVERIFY(saidOnStderr(serve, "GET /.webup/reload 200 event stream"));

    QVERIFY(QDir(tree.absolute("site")).removeRecursively());
    QTest::qWait(2000);  // gone for longer than the settle time
    tree.write("site/index.htm", "<!DOCTYPE html><html><body><p id=\"text\">half</p>" + pad +
                                     "<script src=\"app-2.js\"></script></body></html>");
    QFile script(tree.absolute("site/app-2.js"));
    QVERIFY(script.open(QIODevice::WriteOnly));
    for (int i = 0; i < 8; ++i) {
      script.write("/* " + QByteArray("a slow build writes this ").repeated(8) + "*/\n");
      script.flush();
      QTest::qWait(100);
    }
    script.write("document.getElementById(\"text\").textContent = \"second, whole\";\n");
    script.close();

    QVERIFY(saidOnStderr(serve, "GET / 200 "));
    QVERIFY(saidOnStderr(serve, "GET /app-2.js 200 "));
    QVERIFY(saidOnStderr(serve, "GET /.webup/reload 200 event stream"));
    serve.process.kill();
    QVERIFY(browser.waitForFinished(180000));
    const QByteArray dom = browser.readAllStandardOutput();
    QVERIFY2(dom.contains("<p id=\"text\">second, whole</p>"), dom.constData());
    // One repack, of the whole build: none of an empty or half-written folder.
    serve.process.waitForFinished();
    const QList<QByteArray> said = serve.process.readAllStandardOutput().trimmed().split('\n');
    QVERIFY2(first.startsWith("packed 1 file, "), first.constData());
    QCOMPARE(said.size(), 1);
    QVERIFY2(said.first().startsWith("packed 2 files, "), said.first().constData());
  }
};

QTEST_GUILESS_MAIN(ServeReloadTest)
#include "serve_reload_test.moc"
