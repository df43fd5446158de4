// webup device --http: what a flash put on the emulator, in a browser's eyes.
#include <QProcess>
#include <QTest>
#include <QUrl>

#include "support/etag_answers.h"
#include "support/http_fetch.h"
#include "support/layout_image.h"
#include "support/manifest_image.h"
#include "support/process_lines.h"
#include "support/temp_tree.h"

namespace {
// One emulated device with its web server. Both listen on port 0, and the real ports are read from
// the first two output lines.
struct Device {
  QProcess process;
  // This stays 0 if no listening line came, which a test checks.
  quint16 port = 0;
  QString url;
  explicit Device(const QStringList &extra) {
    process.start(
        WEBUP_BINARY,
        QStringList{"device", "--listen", "127.0.0.1:0", "--http", "127.0.0.1:0"} + extra);
    for (int i = 0; i < 2; ++i) {
      const QByteArray line = nextLine();
      if (line.startsWith("listening on 127.0.0.1:")) port = line.mid(23).toUShort();
      if (line.startsWith("serving ")) url = QString::fromUtf8(line.mid(8));
    }
  }
  ~Device() {
    process.kill();
    process.waitForFinished();
  }
  QByteArray nextLine() { return ::nextLine(process); }
  QByteArray lineStarting(const QByteArray &prefix) { return ::lineStarting(process, prefix); }
  // Runs `webup upgrade` against this device, waits up to 30000 ms for it to stop, and returns its
  // exit code.
  int upgrade(const QString &image) {
    QProcess client;
    client.start(WEBUP_BINARY,
                 {"upgrade", image, "--host", "127.0.0.1", "--port", QString::number(port)});
    (void)QTest::qWaitFor([&] { return client.state() == QProcess::NotRunning; }, 30000);
    return client.exitCode();
  }
};
}  // namespace

class DeviceHttpTest : public QObject {
  Q_OBJECT
 private slots:
  // The second image replaces the first as a whole. Its new index page and new.htm are served, and
  // the first image's extra file stays unreachable.
  void servesEachImageAsItArrives() {
    TempTree tree;
    const QString first = tree.write(
        "1.bin", layoutImage(0x10000, {{"/index.htm", "first"}, {"/\xCB\xB5\xC3\xF7.txt", "gbk"}}));
    const QString second =
        tree.write("2.bin", layoutImage(0x10000, {{"/index.htm", "second"}, {"/new.htm", "new"}}));
    Device device({});
    QVERIFY(device.port != 0);
    QVERIFY2(device.url.startsWith("http://127.0.0.1:"), qPrintable(device.url));
    QCOMPARE(fetch(device.url).status, 503);  // nothing flashed yet

    QCOMPARE(device.upgrade(first), 0);
    // The "serving it at" line means the new image is in place before it is fetched.
    QVERIFY(device.lineStarting("serving it at ").startsWith("serving it at http://127.0.0.1:"));
    QCOMPARE(fetch(device.url).body, QByteArray("first"));
    // As a device compares names: the stored GBK bytes, not the UTF-8 a browser sends.
    QCOMPARE(fetch(device.url + "%CB%B5%C3%F7.txt").body, QByteArray("gbk"));
    QCOMPARE(fetch(device.url + QStringLiteral("说明.txt")).status, 404);

    QCOMPARE(device.upgrade(second), 0);
    QVERIFY(device.lineStarting("serving it at ").startsWith("serving it at "));
    QCOMPARE(fetch(device.url).body, QByteArray("second"));
    QCOMPARE(fetch(device.url + "new.htm").body, QByteArray("new"));
    QCOMPARE(fetch(device.url + QStringLiteral("说明.txt")).status, 404);
  }

  // An image given with --image is served from the start, with no upgrade.
  void startsWithAnImage() {
    TempTree tree;
    const QString image = tree.write("1.bin", layoutImage(0, {{"/index.htm", "at start"}}));
    Device device({"--image", image});
    QCOMPARE(fetch(device.url).body, QByteArray("at start"));
  }

  // The emulator's pages carry the manifest's ETags: a tag the browser holds gets 304, and after
  // an upgrade to other pages, the new page whole.
  void validatorsFromTheManifest() {
    TempTree tree;
    const QByteArray page = "<p>the first page</p>\n", other = "<p>other</p>";
    Device device({"--image", tree.write("1.bin", etagAnswerImage())});
    // The web port comes out of the printed URL, so rawRequests can send a request with an
    // If-None-Match header set by hand.
    const quint16 http = quint16(QUrl(device.url).port());
    const QByteArray ask = "GET / HTTP/1.1\r\nHost: device\r\nIf-None-Match: " + etagOf(page) +
                           "\r\nConnection: close\r\n\r\n";
    // value(0) takes the first reply, or a default HttpReply if none came.
    const HttpReply kept = rawRequests(http, ask).value(0);
    QCOMPARE(kept.status, 304);
    QCOMPARE(kept.headers.value("etag"), etagOf(page));

    // After an upgrade to an image with another page, the same stale tag gets 200, the new tag and
    // the whole new page.
    QCOMPARE(device.upgrade(tree.write("2.bin", manifestImage({{"/index.htm", other}}, 0x10000))),
             0);
    QVERIFY(device.lineStarting("serving it at ").startsWith("serving it at "));
    const HttpReply changed = rawRequests(http, ask).value(0);
    QCOMPARE(changed.status, 200);
    QCOMPARE(changed.headers.value("etag"), etagOf(other));
    QCOMPARE(changed.body, other);
  }

  // Each answer is a line on stderr, which --quiet leaves out. A line is written before its
  // answer is sent: once the answer is in, all of stderr holds it.
  void saysEachRequestUnlessQuiet_data() {
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<QByteArray>("said");
    // The 8 bytes are the length of "at start". The 404 line is checked only up to "404 ", since
    // what follows is not fixed.
    QTest::newRow("said") << QStringList{} << QByteArray("GET / 200 8 bytes\nGET /none 404 ");
    QTest::newRow("--quiet") << QStringList{"--quiet"} << QByteArray();
  }

  void saysEachRequestUnlessQuiet() {
    QFETCH(QStringList, extra);
    QFETCH(QByteArray, said);
    TempTree tree;
    const QString image = tree.write("1.bin", layoutImage(0, {{"/index.htm", "at start"}}));
    Device device(QStringList{"--image", image} + extra);
    QCOMPARE(fetch(device.url).body, QByteArray("at start"));
    QCOMPARE(fetch(device.url + "none").status, 404);
    // The device is killed before stderr is read, so reading returns all it wrote.
    device.process.kill();
    device.process.waitForFinished();
    const QByteArray err = device.process.readAllStandardError();
    QVERIFY2(said.isEmpty() ? err.isEmpty() : err.startsWith(said), err.constData());
  }

  // 40 bytes of 0x7F are not a web image, so the device exits 1. --image or --quiet without --http
  // is a usage error and exits 2.
  void refusesABadImageToStartWith() {
    TempTree tree;
    const QString image = tree.write("bad.bin", QByteArray(40, '\x7F'));
    QProcess process;
    process.start(WEBUP_BINARY,
                  {"device", "--listen", "127.0.0.1:0", "--http", "127.0.0.1:0", "--image", image});
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 1);
    QVERIFY(
        process.readAllStandardError().startsWith("webup device: --image: Not a valid web image"));
    process.start(WEBUP_BINARY, {"device", "--image", image});
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 2);
    process.start(WEBUP_BINARY, {"device", "--quiet"});
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 2);
    QVERIFY(process.readAllStandardError().startsWith("webup device: --quiet goes with --http"));
  }
};

QTEST_GUILESS_MAIN(DeviceHttpTest)
#include "device_http_test.moc"
