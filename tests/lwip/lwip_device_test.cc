// The device on lwIP's own TCP/IP stack (firmware/lwip), met the way a user meets a real one: in
// a network namespace of this test's own, with tap0 at 192.168.0.2/24 on this side and the
// device at 192.168.0.1, the window's default address. Making a namespace needs root; without it
// every case is skipped and says so.
#include <sched.h>
#include <sys/socket.h>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTest>
#include <cerrno>
#include <cstring>
#include <memory>

#include "cli/commands/net/verify_live.h"
#include "core/image_reader.h"
#include "core/signing.h"
#include "gui/panel_bar.h"
#include "gui/tform1.h"
#include "support/chromium_page.h"
#include "support/crowd.h"
#include "support/etag_answers.h"
#include "support/fake_dialogs.h"
#include "support/gzip_answers.h"
#include "support/gzip_site.h"
#include "support/http_fetch.h"
#include "support/manifest_image.h"
#include "support/protocol_client.h"
#include "support/run_command.h"
#include "support/serve_process.h"
#include "support/temp_tree.h"
#include "support/test_image.h"

namespace {
QString namespaceProblem;  // why there is no namespace; empty when the test made one

const QString kDevice = QStringLiteral(WEBUP_LWIP_DEVICE);
const QString kHost = QStringLiteral("192.168.0.1");
const QByteArray kGreeting(6, '\xff'), kReady(4, '\xaa');

// A whole 516-byte frame for block `number`, its payload one repeated byte.
QByteArray block(int number, char fill = 'b') {
  QByteArray frame("\x00\x03", 2);
  frame.append(char(number >> 8)).append(char(number & 0xff));
  return frame.append(QByteArray(512, fill));
}
QByteArray ack(int number) {
  QByteArray frame("\x00\x04", 2);
  return frame.append(char(number >> 8)).append(char(number & 0xff));
}

QByteArray readFile(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<cannot read>");
}

struct Ran {
  int code = -1;
  QByteArray out;
};
Ran run(const QString &program, const QStringList &args, int ms = 120000) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, args);
  Ran ran;
  if (!process.waitForFinished(ms)) {
    process.kill();
    process.waitForFinished();
    ran.out = "did not finish in time: " + process.readAll();
    return ran;
  }
  ran.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  ran.out = process.readAll();
  return ran;
}

Ran upgrade(const QString &image, const QStringList &more = {}) {
  return run(WEBUP_BINARY, QStringList{"upgrade", image, "--host", kHost} + more);
}

// The device program on a flash file, its lines kept as they come.
class Device {
 public:
  Device(QString flash, QStringList options) : flash_(std::move(flash)), options_(options) {}
  ~Device() { kill(); }

  bool start(const QStringList &faults = {}) {
    process_ = std::make_unique<QProcess>();
    process_->setProcessChannelMode(QProcess::MergedChannels);
    process_->start(kDevice, QStringList{"--flash", flash_} + options_ + faults);
    return waitFor("device at ");
  }
  void kill() {
    if (!process_) return;
    process_->kill();
    process_->waitForFinished();
    process_.reset();
  }
  // Asks the device to stop, as a person would with Ctrl+C, and keeps its last words.
  void stop() {
    process_->terminate();
    process_->waitForFinished(5000);
    while (process_->canReadLine()) lines << QString::fromUtf8(process_->readLine()).trimmed();
  }
  // Whether a line starting with `prefix` has come, waiting up to ms for it.
  bool waitFor(const QString &prefix, int ms = 10000) {
    return QTest::qWaitFor(
               [&] {
                 while (process_->canReadLine())
                   lines << QString::fromUtf8(process_->readLine()).trimmed();
                 for (const QString &line : lines)
                   if (line.startsWith(prefix)) return true;
                 return process_->state() == QProcess::NotRunning && !process_->canReadLine();
               },
               ms) &&
           !lines.filter(QRegularExpression("^" + QRegularExpression::escape(prefix))).isEmpty();
  }
  // What the flash's active slot holds, read from the file as the device reads it at start.
  QByteArray activeImage() const {
    const Ran shown = run(kDevice, QStringList{"--flash", flash_, "--show-image"} + options_);
    return shown.code == 0 ? shown.out : "<no image: " + shown.out + ">";
  }
  QString said() const { return lines.join('\n'); }
  // A refused transfer that wrote blocks pauses this side's address: waits until the device
  // has said for how long, and that long.
  bool waitOutPause() {
    if (!waitFor("no transfer from 192.168.0.2 for ")) return false;
    static const QRegularExpression pause("^no transfer from 192\\.168\\.0\\.2 for (\\d+) s");
    const QRegularExpressionMatch m = pause.match(lines.filter(pause).constLast());
    QTest::qWait(m.captured(1).toInt() * 1000 + 100);
    return true;
  }

  QStringList lines;

 private:
  QString flash_;
  QStringList options_;
  std::unique_ptr<QProcess> process_;
};

// The folder `name` of the tree packed as `name`.bin: its path, or empty when pack refused.
QString packed(TempTree &tree, const QString &name, const QString &start = "10000") {
  const QString image = tree.absolute(name + ".bin");
  const CommandResult pack = runCommandInProcess(
      {"pack", tree.absolute(name), "--start", start, "--max", "40000", "-o", image});
  return pack.code == 0 ? image : QString();
}

// A site of one small page, distinct for each `mark`, packed for 10000.
QString packedSite(TempTree &tree, const QString &name, const QByteArray &mark) {
  tree.write(name + "/index.htm", "<html><body>" + mark + "</body></html>");
  return packed(tree, name);
}
// Starts the device and has it take a small page: the image sent, or empty when any step failed.
QString startServing(Device &device, TempTree &tree, const QByteArray &mark) {
  const QString image = packedSite(tree, QString::fromLatin1(mark).replace(' ', '-'), mark);
  if (image.isEmpty() || !device.start() || upgrade(image).code != 0 ||
      !device.waitFor("image complete: "))
    return {};
  return image;
}

// verifyServedPages against the device: its exit code, then what it printed.
std::pair<int, QString> verifyServed(const QByteArray &image) {
  QString printed;
  QTextStream out(&printed), err(&printed);
  CommandIo io{out, err};
  const int code = verifyServedPages({image, readImage(image)}, NameEncoding::Utf8,
                                     QUrl("http://" + kHost + "/"), {}, io);
  out.flush();
  err.flush();
  return {code, printed};
}

bool connectTo(QTcpSocket &client, quint16 port) {
  client.connectToHost(kHost, port);
  return client.waitForConnected(5000);
}
}  // namespace

class LwipDeviceTest : public QObject {
  Q_OBJECT
  // The device of gzipAnswersByTheRule, serving the table's image from its first row on.
  std::unique_ptr<TempTree> gzipTree_;
  std::unique_ptr<Device> gzipDevice_;

 private slots:
  void initTestCase() {
    if (!namespaceProblem.isEmpty()) QSKIP(qPrintable(namespaceProblem));
    QApplication::setQuitOnLastWindowClosed(false);
    for (const QStringList &step : {QStringList{"link", "set", "lo", "up"},
                                    QStringList{"tuntap", "add", "dev", "tap0", "mode", "tap"},
                                    QStringList{"addr", "add", "192.168.0.2/24", "dev", "tap0"},
                                    QStringList{"link", "set", "tap0", "up"}}) {
      const Ran ip = run("ip", step);
      QVERIFY2(ip.code == 0, qPrintable("ip " + step.join(' ') + ": " + ip.out));
    }
  }

  // webup upgrade puts the image into the device's active slot byte for byte, and a browser
  // then finds every page working; also when every text file is stored only as NAME.gz, sent
  // as stored with Content-Encoding: gzip for the browser to decompress.
  void upgradeThenBrowse_data() {
    QTest::addColumn<bool>("gzip");
    QTest::newRow("raw") << false;
    QTest::newRow("gzip files") << true;
  }
  void upgradeThenBrowse() {
    QFETCH(bool, gzip);
    const QString chromium = QStandardPaths::findExecutable("chromium");
    QVERIFY2(!chromium.isEmpty(), "chromium is not installed: run `make deps`");
    TempTree tree;
    const QString image = tree.absolute("1.bin");
    const QString site = gzip ? gzipBrowserSite(tree)
                              : QStringLiteral(WEBUP_SOURCE_DIR "/tests/fixtures/browser_site");
    const CommandResult pack = runCommandInProcess(
        {"pack", site, "--start", "10000", "--max", "20800", "--names", "utf-8", "-o", image});
    QVERIFY2(pack.code == 0, qPrintable(pack.err));
    Device device(tree.absolute("flash"), {"--start", "10000"});
    QVERIFY(device.start());
    QVERIFY2(device.waitFor("no image yet"), qPrintable(device.said()));
    QCOMPARE(fetch("http://192.168.0.1/").status, 503);

    const Ran sent = upgrade(image);
    QVERIFY2(sent.code == 0, sent.out.constData());
    QVERIFY2(device.waitFor("image complete: "), qPrintable(device.said()));
    QCOMPARE(device.activeImage().toHex(), readFile(image).toHex());

    const QString result = pageResult(chromium, "http://192.168.0.1/");
    for (const char *part : {"ok: script ran", "stylesheet applied", "image 4x4", "second.htm 200",
                             "说明.txt 200", "6 requests, none failed"})
      QVERIFY2(result.contains(QString::fromUtf8(part)), qPrintable("page says: " + result));
  }

  // The table's device stops before any other starts on the tap.
  void init() {
    if (QByteArray(QTest::currentTestFunction()) != "gzipAnswersByTheRule") gzipDevice_.reset();
  }

  // The answer rule's table, as `webup serve` and the kit answer it, from the device.
  void gzipAnswersByTheRule_data() { gzipAnswerRows(); }
  void gzipAnswersByTheRule() {
    const GzipAnswerRow row = gzipAnswerRow();
    if (!gzipDevice_) {
      gzipTree_ = std::make_unique<TempTree>();
      const QString image = gzipTree_->write("gzip.bin", gzipAnswerImage());
      gzipDevice_ =
          std::make_unique<Device>(gzipTree_->absolute("flash"), QStringList{"--start", "10000"});
      QVERIFY(gzipDevice_->start());
      const Ran sent = upgrade(image);
      QVERIFY2(sent.code == 0, sent.out.constData());
      QVERIFY2(gzipDevice_->waitFor("image complete: "), qPrintable(gzipDevice_->said()));
    }
    const QList<HttpReply> replies =
        rawRequests(80, gzipAnswerRequest(row.path, row.accept), 1, kHost);
    QCOMPARE(replies.size(), 1);
    compareWithRow(replies[0]);
  }

  // After an upgrade every file is served as it was sent, names in UTF-8 among them; a copy of
  // the image with one byte changed shows that file as the one that differs.
  void servesEveryFileAsSent() {
    TempTree tree;
    const QString image = tree.absolute("1.bin");
    const CommandResult pack =
        runCommandInProcess({"pack", WEBUP_SOURCE_DIR "/tests/fixtures/browser_site", "--start",
                             "10000", "--max", "20800", "--names", "utf-8", "-o", image});
    QVERIFY2(pack.code == 0, qPrintable(pack.err));
    Device device(tree.absolute("flash"), {"--start", "10000"});
    QVERIFY(device.start());
    const Ran sent = upgrade(image);
    QVERIFY2(sent.code == 0, sent.out.constData());
    QVERIFY2(device.waitFor("image complete: "), qPrintable(device.said()));
    QString why;
    QVERIFY2(waitForServer(QUrl("http://" + kHost + "/"), 10000, why), qPrintable(why));

    const QByteArray bytes = readFile(image);
    QCOMPARE(verifyServed(bytes),
             std::make_pair(0, "the image matches http://" + kHost + "/: 6 files\n"));
    QByteArray changed = bytes;
    for (const ImageEntry &file : readImage(bytes).files)
      if (file.name == "/second.htm") changed[file.dataOffset + 2] = '#';
    QCOMPARE(verifyServed(changed),
             std::make_pair(
                 1, QString("differs  /second.htm: first difference at offset 2\n"
                            "webup verify: the image does not match http://192.168.0.1/: 1 of 6 "
                            "files differs\n")));
  }

  // One rule for names: the device and `webup serve` of the same GBK image answer each form of
  // a request alike, and the preview promises nothing the device will not serve.
  void namesAnsweredAsServeAnswers() {
    TempTree tree;
    const QString image = tree.absolute("1.bin");
    const CommandResult pack =
        runCommandInProcess({"pack", WEBUP_SOURCE_DIR "/tests/fixtures/browser_site", "--start",
                             "10000", "--max", "20800", "-o", image});
    QVERIFY2(pack.code == 0, qPrintable(pack.err));
    Device device(tree.absolute("flash"), {"--start", "10000"});
    QVERIFY(device.start());
    const Ran sent = upgrade(image);
    QVERIFY2(sent.code == 0, sent.out.constData());
    QVERIFY2(device.waitFor("image complete: "), qPrintable(device.said()));
    ServeProcess serve({image});
    QVERIFY2(serve.url.startsWith("http://127.0.0.1:"), qPrintable(serve.url));
    const QList<std::pair<QString, int>> requests = {
        {QStringLiteral("%E8%AF%B4%E6%98%8E.txt"), 404},  // UTF-8, as a browser asks
        {QStringLiteral("%CB%B5%C3%F7.txt"), 200},        // the stored GBK bytes
        {QStringLiteral("second.htm"), 200}};
    for (const auto &[path, status] : requests) {
      QCOMPARE(fetch("http://192.168.0.1/" + path).status, status);
      QCOMPARE(fetch(serve.url + path).status, status);
    }
  }

  // The HTTP face on its own: types, HEAD, a folder's index, the query cut off, a name not in
  // the image, a method that writes.
  void pagesOverHttp() {
    TempTree tree;
    Device device(tree.absolute("flash"), {"--start", "10000"});
    QVERIFY2(!startServing(device, tree, "first").isEmpty(), qPrintable(device.said()));
    const HttpReply page = fetch("http://192.168.0.1/?reload=1");
    QCOMPARE(page.status, 200);
    QCOMPARE(page.headers.value("content-type"), "text/html");
    QCOMPARE(page.body, "<html><body>first</body></html>");
    const HttpReply head = fetch("http://192.168.0.1/index.htm", "HEAD");
    QCOMPARE(head.status, 200);
    QCOMPARE(head.headers.value("content-length"), "31");
    QCOMPARE(fetch("http://192.168.0.1/missing.css").status, 404);
    const HttpReply post = fetch("http://192.168.0.1/", "POST");
    QCOMPARE(post.status, 405);
    QCOMPARE(post.headers.value("allow"), "GET, HEAD");
  }

  // Keep-alive by default in HTTP/1.1, closing after the answer in HTTP/1.0, and either way as
  // the client's Connection header says; requests sent back to back are answered in turn.
  void connectionsKeptOrClosed_data() {
    QTest::addColumn<QByteArray>("requests");
    QTest::addColumn<QList<int>>("statuses");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<QByteArray>("said");  // the last answer's Connection header
    QTest::newRow("HTTP/1.1 stays open") << QByteArray("GET / HTTP/1.1\r\nHost: d\r\n\r\n")
                                         << QList<int>{200} << false << QByteArray();
    QTest::newRow("HTTP/1.1, two at once, the second closes")
        << QByteArray("GET / HTTP/1.1\r\n\r\nGET /nope HTTP/1.1\r\nConnection: close\r\n\r\n")
        << QList<int>{200, 404} << true << QByteArray("close");
    QTest::newRow("HTTP/1.0 closes")
        << QByteArray("GET / HTTP/1.0\r\n\r\n") << QList<int>{200} << true << QByteArray("close");
    QTest::newRow("HTTP/1.0 with keep-alive stays open")
        << QByteArray("GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n") << QList<int>{200}
        << false << QByteArray("keep-alive");
    QTest::newRow("not HTTP closes")
        << QByteArray("hello\r\n\r\n") << QList<int>{400} << true << QByteArray("close");
    QTest::newRow("a head longer than the room")
        << "GET / HTTP/1.1\r\nX-Long: " + QByteArray(3000, 'x') + "\r\n\r\n"
        << QList<int>{431} << true << QByteArray("close");
    // The client has shut its side after asking: it still gets its answer, then the close.
    QTest::newRow("a client that half-closes")
        << QByteArray("GET / HTTP/1.1\r\n\r\nGET /index.htm HTTP/1.1\r\n\r\n")
        << QList<int>{200, 200} << true << QByteArray("shut");
  }
  void connectionsKeptOrClosed() {
    QFETCH(QByteArray, requests);
    QFETCH(QList<int>, statuses);
    QFETCH(bool, closed);
    QFETCH(QByteArray, said);
    TempTree tree;
    Device device(tree.absolute("flash"), {"--start", "10000"});
    QVERIFY2(!startServing(device, tree, "first").isEmpty(), qPrintable(device.said()));
    QTcpSocket client;
    QVERIFY(connectTo(client, 80));
    client.write(requests);
    if (said == "shut") {
      QVERIFY(client.waitForBytesWritten(2000));
      ::shutdown(int(client.socketDescriptor()), SHUT_WR);
    }
    QByteArray pending;
    QList<int> got;
    QList<QByteArray> connection;
    (void)QTest::qWaitFor(
        [&] {
          pending += client.readAll();
          while (std::optional<HttpReply> reply = takeAnswer(pending)) {
            got << reply->status;
            connection << reply->headers.value("connection");
          }
          return client.state() != QAbstractSocket::ConnectedState;
        },
        closed ? 5000 : 700);
    QCOMPARE(got, statuses);
    QCOMPARE(client.state() != QAbstractSocket::ConnectedState, closed);
    if (said != "shut") QCOMPARE(connection.last(), said);
  }

  // A HEAD answers the head of a GET and no body: the next answer on the connection follows
  // right after it.
  void headSendsNoBody() {
    TempTree tree;
    Device device(tree.absolute("flash"), {"--start", "10000"});
    QVERIFY2(!startServing(device, tree, "first").isEmpty(), qPrintable(device.said()));
    QTcpSocket client;
    QVERIFY(connectTo(client, 80));
    client.write("HEAD / HTTP/1.1\r\n\r\nGET /index.htm HTTP/1.1\r\nConnection: close\r\n\r\n");
    QVERIFY(client.waitForDisconnected(5000));
    const QByteArray all = client.readAll();
    const qsizetype second = all.indexOf("HTTP/1.1 200 OK", 1);
    QVERIFY2(all.startsWith("HTTP/1.1 200 OK\r\n") && second > 0, all.constData());
    QVERIFY2(all.left(second).endsWith("\r\n\r\n"), all.constData());  // nothing after the head
    QVERIFY(all.endsWith("\r\n\r\n<html><body>first</body></html>"));
  }

  // The window as it opens, address and port untouched, builds examples/site and sends it.
  void windowUpgradesTheDevice() {
    TempTree tree;
    Device device(tree.absolute("flash"), {"--start", "10000"});
    QVERIFY(device.start());
    FakeDialogs dialogs;
    TForm1 form(&dialogs);
    form.binFolder = tree.mkdir("bin");
    QCOMPARE(form.edt_Ip->text(), kHost);
    QCOMPARE(form.cbbPort->currentText(), "1501");
    QStringList texts;
    QObject::connect(
        form.stat1, &PanelBar::panelTextChanged, form.stat1,
        [&](int panel, const QString &text) { texts << QString("%1: %2").arg(panel).arg(text); });
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.edtStartAddr->setText("10000");
    form.edtMaxSize->setText("20800");
    dialogs.folder = WEBUP_SOURCE_DIR "/examples/site";
    QTest::mouseClick(form.btn1, Qt::LeftButton);
    QVERIFY2(dialogs.errors.isEmpty(), qPrintable(dialogs.errors.join('\n')));
    QVERIFY(!form.image().isEmpty());

    texts.clear();
    QTest::mouseClick(form.btn_Up, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(
        texts,
        QStringList({"1: Connecting", "0: ", "1: Connected", "0:  Upgrade complete.",
                     "1: Not Connected"}),  // the click empties the build's "Bin save finished"
        20000);
    QVERIFY2(device.waitFor("image complete: "), qPrintable(device.said()));
    QCOMPARE(device.activeImage().toHex(), form.image().toHex());
    QCOMPARE(readFile(tree.absolute("bin/1.bin")).toHex(), form.image().toHex());
  }

  // With 5 % of the frames lost each way, lwIP and the client's TCP resend until the image is
  // in. lwIP resends on a 500 ms tick and backs off: a lost answer comes through after about
  // 1.5 s, one lost twice after 4.5 s, past the 3000 ms answer time. So the client waits longer
  // and may try again from the greeting, once the pause a try that failed earned is over; no
  // try that fails leaves a half image active.
  void lossyLink() {
    TempTree tree;
    tree.write("site/data.bin", patternImage(60000, 7));
    const QString image = packed(tree, "site");
    QVERIFY(!image.isEmpty());
    Device device(tree.absolute("flash"), {"--start", "10000"});
    QVERIFY(device.start({"--loss", "5", "--seed", "7"}));
    // A try that fails after blocks were written pauses the address (1 s, then 2 s): the next
    // waits that out.
    const Ran sent =
        upgrade(image, {"--timeout", "20000", "--retry", "4", "--retry-delay", "2500"});
    QVERIFY2(sent.code == 0, qPrintable(sent.out + "\nthe device said:\n" + device.said()));
    QVERIFY2(device.waitFor("image complete: "), qPrintable(device.said()));
    QCOMPARE(device.activeImage().toHex(), readFile(image).toHex());
    QCOMPARE(device.lines.filter("image complete: ").size(), 1);
    device.stop();
    static const QRegularExpression dropped("frames dropped (\\d+) out, (\\d+) in");
    const QRegularExpressionMatch counts = dropped.match(device.said());
    QVERIFY2(counts.hasMatch(), qPrintable(device.said()));
    QVERIFY2(counts.captured(1).toInt() > 0 && counts.captured(2).toInt() > 0,
             qPrintable(device.said()));
  }

  // Killed in the middle of a transfer, the device starts again on the pages it had, and the
  // next upgrade completes.
  void killedMidTransfer() {
    TempTree tree;
    tree.write("new/data.bin", patternImage(100000, 3));
    const QString fresh = packed(tree, "new");
    QVERIFY(!fresh.isEmpty());
    Device device(tree.absolute("flash"), {"--start", "10000", "--delay", "5"});
    const QString old = startServing(device, tree, "old pages");
    QVERIFY2(!old.isEmpty(), qPrintable(device.said()));

    // Slot 1 is active now; the next transfer writes slot 0, right after the record page.
    QFile flash(tree.absolute("flash"));
    QVERIFY(flash.open(QIODevice::ReadOnly));
    const QByteArray secondBlock = readFile(fresh).mid(512, 512);
    QProcess cut;
    cut.setProcessChannelMode(QProcess::MergedChannels);
    cut.start(WEBUP_BINARY, {"upgrade", fresh, "--host", kHost, "--timeout", "1000"});
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                   flash.seek(4096 + 512);
                   return flash.read(512) == secondBlock;
                 },
                 20000),
             "the second transfer wrote no block");
    device.kill();
    QVERIFY(cut.waitForFinished(20000));
    QCOMPARE(cut.exitCode(), 1);
    QVERIFY2(!device.said().contains("image complete: 100"), qPrintable(device.said()));
    QCOMPARE(device.activeImage().toHex(), readFile(old).toHex());

    device.lines.clear();
    QVERIFY(device.start());
    QVERIFY2(device.waitFor("serving "), qPrintable(device.said()));
    QCOMPARE(fetch("http://192.168.0.1/").body, "<html><body>old pages</body></html>");
    const Ran again = upgrade(fresh);
    QVERIFY2(again.code == 0, again.out.constData());
    QVERIFY(device.waitFor("image complete: "));
    QCOMPARE(device.activeImage().toHex(), readFile(fresh).toHex());
  }

  // Hostile clients: each is refused, says why, and leaves the old image served.
  void hostileClients_data() {
    QTest::addColumn<QList<QByteArray>>("sends");  // written in turn, each after its answer
    QTest::addColumn<QByteArray>("answers");       // all that came back, in hex
    QTest::addColumn<QString>("said");
    QTest::newRow("garbage") << QList<QByteArray>{"GET / HTTP/1.0\r\n\r\n"} << QByteArray()
                             << "the first bytes were not the greeting";
    QTest::newRow("a second greeting") << QList<QByteArray>{kGreeting, kGreeting} << kReady.toHex()
                                       << "a frame that is not the block asked for";
    QTest::newRow("a restart in the middle")
        << QList<QByteArray>{kGreeting, block(0), block(1), kGreeting}
        << (kReady + ack(0) + ack(1)).toHex() << "a frame that is not the block asked for";
    // The slots hold 2048 bytes: block 4 would write past them.
    QTest::newRow("a block past the capacity")
        << QList<QByteArray>{kGreeting, block(0), block(1), block(2), block(3), block(4)}
        << (kReady + ack(0) + ack(1) + ack(2) + ack(3)).toHex()
        << "the image would go past the slot";
    // Three bytes of a header are no frame: no pause takes them, only the deadline ends it.
    QTest::newRow("a frame that never comes whole")
        << QList<QByteArray>{kGreeting, block(0).left(3)} << kReady.toHex()
        << "block 0 did not come whole within 6000 ms of the answer that asked for it";
  }
  void hostileClients() {
    QFETCH(QList<QByteArray>, sends);
    QFETCH(QByteArray, answers);
    QFETCH(QString, said);
    TempTree tree;
    Device device(tree.absolute("flash"), {"--start", "10000", "--capacity", "2048"});
    const QString old = startServing(device, tree, "old pages");
    QVERIFY2(!old.isEmpty(), qPrintable(device.said()));

    ProtocolClient client(1501, kHost);
    QVERIFY(client.connected());
    QByteArray received;
    // Each send waits for its answer or for the device to hang up, the deadline's too.
    for (const QByteArray &bytes : sends)
      if (client.connected()) received += client.ask(bytes, 10000);
    QVERIFY(client.closedByDevice(10000));
    received += client.socket().readAll();
    QCOMPARE(received.toHex(), answers);
    QVERIFY2(device.waitFor("transfer refused: " + said), qPrintable(device.said()));
    QCOMPARE(device.activeImage().toHex(), readFile(old).toHex());
  }

  // Crowds on the upgrade port that never upgrade, from the client's own address, far more
  // than it keeps: five runs of `webup upgrade` in a row, with its real answer time, each get
  // through, and the port keeps no more connections than its help says.
  void crowdsNeverHoldARealUpgrade_data() { crowdRows(17, 6); }
  void crowdsNeverHoldARealUpgrade() {
    QFETCH(int, kind);
    QFETCH(int, count);
    const QRegularExpressionMatch kept =
        QRegularExpression("keep (\\d+) connections at most").match(run(kDevice, {"--help"}).out);
    QVERIFY(kept.hasMatch());
    TempTree tree;
    Device device(tree.absolute("flash"), {"--start", "10000"});
    QVERIFY(device.start());
    Crowd crowd(kHost, 1501, count, Crowd::Kind(kind));
    QTest::qWait(200);  // the device has heard them all
    for (int run = 0; run < 5; ++run) {
      const QByteArray mark = "through the crowd " + QByteArray::number(run);
      const QString image = packedSite(tree, "site" + QString::number(run), mark);
      QVERIFY(!image.isEmpty());
      device.lines.clear();
      const Ran sent = upgrade(image);
      if (sent.code != 0) (void)device.waitFor("the end of what it said", 500);
      QVERIFY2(sent.code == 0, qPrintable(QString("upgrade %1 of 5: ").arg(run + 1) + sent.out +
                                          "\nthe device said:\n" + device.said()));
      QVERIFY2(device.waitFor("image complete: "), qPrintable(device.said()));
      QCOMPARE(device.activeImage().toHex(), readFile(image).toHex());
    }
    if (kind != Crowd::Reconnects) QTRY_VERIFY(crowd.connected() <= kept.captured(1).toInt());
    QVERIFY(crowd.connected() <= kept.captured(1).toInt());
  }

  // Twenty unsigned images of a megabyte in a row, each refused after its last block by a device
  // that holds a key, write at most four megabytes to its flash: after a refusal the address
  // pauses, and the log says so once for each pause. The owner's signed image is taken after
  // them, by a client that tries again as the pause allows.
  void refusedTransfersCostLittleFlash() {
    TempTree tree;
    makeKeyPair(tree.absolute("owner"));
    const SecretKey owner = readSecretKey(tree.absolute("owner"));
    const QByteArray unsignedImage =
        manifestImage({{"/big.bin", patternImage(1000000 - 400, 5)}}, 0x10000);
    QVERIFY(unsignedImage.size() <= 1000000);
    const QString big = tree.write("big.bin", unsignedImage);
    const QString own = tree.write(
        "own.bin",
        signedManifestImage({{"/index.htm", "<html>the owner's</html>"}}, 0x10000, owner));
    Device device(tree.absolute("flash"),
                  {"--start", "10000", "--key", tree.absolute("owner.pub")});
    QVERIFY(device.start());
    for (int attempt = 0; attempt < 20; ++attempt)
      QCOMPARE(upgrade(big, {"--timeout", "1000"}).code, 1);
    QVERIFY2(device.waitFor("no transfer from 192.168.0.2 for 1 s: its last ended unfinished "
                            "after "),
             qPrintable(device.said()));
    // Each refusal comes after the whole image was handed to the flash.
    const qsizetype refused =
        device.lines.filter("transfer refused: the image is not signed").size();
    QVERIFY2(refused * unsignedImage.size() <= 4000000, qPrintable(device.said()));
    QCOMPARE(device.lines.filter(QRegularExpression("^no transfer from ")).size(), refused);
    const Ran signedOne = upgrade(own, {"--retry", "10", "--retry-delay", "1000"});
    QVERIFY2(signedOne.code == 0,
             qPrintable(signedOne.out + "\nthe device said:\n" + device.said()));
    QVERIFY2(device.waitFor("image complete: "), qPrintable(device.said()));
    QCOMPARE(device.activeImage().toHex(), readFile(own).toHex());
  }

  // A client that sends its request's head a byte every few seconds is closed 10 s after its
  // first byte, long before the head is whole: every byte restarting a clock would keep it open
  // for good.
  void dripHeadIsClosed() {
    TempTree tree;
    Device device(tree.absolute("flash"), {"--start", "10000"});
    QVERIFY2(!startServing(device, tree, "first").isEmpty(), qPrintable(device.said()));
    QTcpSocket client;
    QVERIFY(connectTo(client, 80));
    const QByteArray head = "GET / HTTP/1.1\r\nHost: d\r\n\r\n";
    int sent = 0;
    while (sent < head.size() && client.state() == QAbstractSocket::ConnectedState) {
      client.write(head.mid(sent++, 1));
      client.flush();
      (void)client.waitForDisconnected(2500);
    }
    QVERIFY2(sent < 8, qPrintable(QString("still open after %1 bytes").arg(sent)));
    QCOMPARE(client.readAll(), QByteArray());  // closed, not answered
  }

  // Names and words from an image reach the log escaped: a file whose name holds a terminal's
  // title and colour sequences is named in the refusal as `webup list` shows it.
  void logsShowAPeersBytesEscaped() {
    TempTree tree;
    const QByteArray name = "/\x1b]0;OWNED\x07\x1b[31mred\x1b[0m.htm";
    QByteArray image = manifestImage({{name, "<p>the listed page</p>"}}, 0x10000);
    const qsizetype at = image.indexOf("listed");
    image.replace(at, 6, "LISTED");  // its bytes no longer have the hash the manifest lists
    Device device(tree.absolute("flash"), {"--start", "10000"});
    QVERIFY(device.start());
    QCOMPARE(upgrade(tree.write("bad.bin", image), {"--timeout", "1000"}).code, 1);
    QVERIFY2(device.waitFor("transfer refused: "), qPrintable(device.said()));
    const QString refused = device.lines.filter("transfer refused: ").constFirst();
    QVERIFY2(refused.contains("/\\x1B]0;OWNED\\x07\\x1B[31mred\\x1B[0m.htm"), qPrintable(refused));
    QVERIFY(!device.said().contains(QChar(0x1b)) && !device.said().contains(QChar(0x07)));
  }

  // A file that is not the device's flash, such as the image itself given by mistake, is
  // refused and left as it was.
  void refusesAFileThatIsNoFlash() {
    TempTree tree;
    const QString image = packedSite(tree, "site", "mine");
    const QByteArray before = readFile(image);
    const Ran started = run(kDevice, {"--flash", image});
    QCOMPARE(started.code, 1);
    QVERIFY2(started.out.contains("is not a flash file of this device"), started.out.constData());
    QCOMPARE(readFile(image).toHex(), before.toHex());
  }

  // A whole image laid out for another address is taken block by block and then refused: its
  // last block gets no answer, so the client does not report success.
  void imageForAnotherAddress() {
    TempTree tree;
    tree.write("other/index.htm", "<html>laid out for 20000</html>");
    const QString other = packed(tree, "other", "20000");
    QVERIFY(!other.isEmpty());
    Device device(tree.absolute("flash"), {"--start", "10000"});
    const QString old = startServing(device, tree, "old pages");
    QVERIFY2(!old.isEmpty(), qPrintable(device.said()));
    const Ran sent = upgrade(other, {"--timeout", "1000"});
    QCOMPARE(sent.code, 1);
    QVERIFY2(device.waitFor("transfer refused: the image is laid out for 0x20000, not 0x10000"),
             qPrintable(device.said()));
    QCOMPARE(device.activeImage().toHex(), readFile(old).toHex());
  }

  // A device with a compatible string of its own takes every block of an image whose manifest
  // names another product, then refuses it: the old pages stay served, and the verify that
  // follows the failed upgrade names them.
  void imageForAnotherProduct() {
    TempTree tree;
    const QString other = tree.write(
        "other.bin",
        manifestImage({{"/index.htm", "<html>for acme-b</html>"}}, 0x10000, {"2.0", "acme-b"}));
    Device device(tree.absolute("flash"), {"--start", "10000", "--compatible", "acme-a"});
    const QString old = startServing(device, tree, "old pages");
    QVERIFY2(!old.isEmpty(), qPrintable(device.said()));
    const Ran sent = upgrade(other, {"--timeout", "1000", "--then-verify", "http://192.168.0.1/"});
    QCOMPARE(sent.code, 1);
    QVERIFY2(device.waitFor("transfer refused: the manifest /webimg.json says the image is for "
                            "'acme-b', not 'acme-a'; slot "),
             qPrintable(device.said()));
    QCOMPARE(device.activeImage().toHex(), readFile(old).toHex());
    QCOMPARE(fetch("http://192.168.0.1/").body, "<html><body>old pages</body></html>");
    QVERIFY2(sent.out.contains("differs  /index.htm: first difference at offset 6"),
             sent.out.constData());
    QVERIFY2(sent.out.contains("missing  /webimg.json: "), sent.out.constData());
    QVERIFY2(sent.out.contains("does not match http://192.168.0.1/: 2 of 2 files differ"),
             sent.out.constData());

    // One for this product is taken once the pause its refusal earned is over, and named by its
    // version when the device starts again.
    QVERIFY2(device.waitOutPause(), qPrintable(device.said()));
    const QByteArray mine =
        manifestImage({{"/index.htm", "<html>for acme-a</html>"}}, 0x10000, {"2.1", "acme-a"});
    device.lines.clear();  // the old pages' "image complete" is no answer to this one
    QCOMPARE(upgrade(tree.write("mine.bin", mine)).code, 0);
    QVERIFY2(device.waitFor("image complete: "), qPrintable(device.said()));
    device.kill();
    device.lines.clear();
    QVERIFY(device.start());
    QVERIFY2(device.waitFor(QStringLiteral("serving %1 bytes from slot ").arg(mine.size())),
             qPrintable(device.said()));
    QVERIFY2(device.said().contains(", version 2.1, for acme-a"), qPrintable(device.said()));
  }

  // A device holding its owner's key takes the owner's pages and refuses, after every block,
  // pages signed by another key and pages not signed at all: the owner's stay served.
  void takesOnlyItsOwnersPages() {
    TempTree tree;
    makeKeyPair(tree.absolute("owner"));
    makeKeyPair(tree.absolute("stranger"));
    const SecretKey owner = readSecretKey(tree.absolute("owner"));
    const SecretKey stranger = readSecretKey(tree.absolute("stranger"));
    const auto site = [](const QByteArray &page) {
      return QList<ImageFileBytes>{{"/index.htm", page}};
    };
    const QString own = tree.write(
        "own.bin", signedManifestImage(site("<html>the owner's</html>"), 0x10000, owner));
    Device device(tree.absolute("flash"),
                  {"--start", "10000", "--key", tree.absolute("owner.pub")});
    QVERIFY(device.start());
    const QString ownerId = QString::fromLatin1(keyId(owner.publicKey()));
    QVERIFY2(device.said().contains("takes only images signed by " + ownerId),
             qPrintable(device.said()));
    QCOMPARE(upgrade(own).code, 0);
    QVERIFY2(device.waitFor("image complete: "), qPrintable(device.said()));
    QVERIFY2(device.said().contains(QRegularExpression("now served; checked in [0-9.]+ ms")),
             qPrintable(device.said()));

    const QString strangerId = QString::fromLatin1(keyId(stranger.publicKey()));
    const QByteArray unsignedImage = manifestImage(site("<html>nobody's</html>"), 0x10000);
    const QList<std::pair<QByteArray, QString>> refused = {
        {signedManifestImage(site("<html>a stranger's</html>"), 0x10000, stranger),
         "signed by key " + strangerId + ", which this device does not hold"},
        {unsignedImage, "the image is not signed, and this device takes only signed ones"}};
    for (const auto &[image, why] : refused) {
      device.lines.clear();
      QCOMPARE(upgrade(tree.write("other.bin", image), {"--timeout", "1000"}).code, 1);
      QVERIFY2(device.waitFor("transfer refused: " + why + "; slot "), qPrintable(device.said()));
      QVERIFY2(device.said().contains(QRegularExpression("still served; checked in [0-9.]+ ms")),
               qPrintable(device.said()));
      QCOMPARE(fetch("http://192.168.0.1/").body, "<html>the owner's</html>");
      QVERIFY2(device.waitOutPause(), qPrintable(device.said()));
    }
    QCOMPARE(device.activeImage().toHex(), readFile(own).toHex());
  }

  // A device that holds no key serves a signed image as any other.
  void signedPagesOnADeviceWithoutAKey() {
    TempTree tree;
    makeKeyPair(tree.absolute("owner"));
    const QString image = tree.write(
        "signed.bin", signedManifestImage({{"/index.htm", "<html>signed</html>"}}, 0x10000,
                                          readSecretKey(tree.absolute("owner"))));
    Device device(tree.absolute("flash"), {"--start", "10000"});
    QVERIFY(device.start());
    QCOMPARE(upgrade(image).code, 0);
    QVERIFY2(device.waitFor("image complete: "), qPrintable(device.said()));
    QCOMPARE(fetch("http://192.168.0.1/").body, "<html>signed</html>");
    // It says what it always said: no keys, no time of the checks.
    QVERIFY2(!device.said().contains("signed by") && !device.said().contains("checked in"),
             qPrintable(device.said()));
  }

  // An image with a manifest: each page's hash is its ETag, and a tag the browser holds gets a
  // 304 with no body, the next answer on the connection right after its head.
  void etagsFromTheManifest() {
    TempTree tree;
    Device device(tree.absolute("flash"), {"--start", "10000"});
    QVERIFY(device.start());
    const Ran sent = upgrade(tree.write("etag.bin", etagAnswerImage()));
    QVERIFY2(sent.code == 0, sent.out.constData());
    QVERIFY2(device.waitFor("image complete: "), qPrintable(device.said()));
    const QByteArray page = etagOf("<p>the first page</p>\n");
    const auto get = [](const QByteArray &path, const QByteArray &match) -> QByteArray {
      return "GET " + path + " HTTP/1.1\r\nIf-None-Match: " + match + "\r\n\r\n";
    };
    const QList<HttpReply> replies = rawRequests(
        80,
        get("/", "\"x\"") + get("/", "W/" + page) + get("/app.js", "*") + get("/webimg.json", "*"),
        4, kHost);
    QCOMPARE(replies.size(), 4);
    QCOMPARE(replies[0].status, 200);
    QCOMPARE(replies[0].headers.value("etag"), page);
    QCOMPARE(replies[0].body, QByteArray("<p>the first page</p>\n"));
    QCOMPARE(replies[1].status, 304);
    QCOMPARE(replies[1].headers.value("etag"), page);
    QCOMPARE(replies[1].headers.value("content-length"), "22");  // the 200's, with no body
    QCOMPARE(replies[2].status, 304);
    QCOMPARE(replies[2].headers.value("vary"), QByteArray("Accept-Encoding"));
    QCOMPARE(replies[2].headers.value("etag").size(), 66);
    QCOMPARE(replies[2].headers.value("etag") == page, false);
    QCOMPARE(replies[3].status, 200);  // the manifest has no tag of its own
    QCOMPARE(replies[3].headers.contains("etag"), false);
    QVERIFY(replies[3].body.startsWith("{\"webimg\":1,"));

    // A flash whose page no longer matches its manifest (written by an older device, or worn):
    // the page is served as the flash holds it, but its old hash tags it no more.
    device.kill();
    QFile flash(tree.absolute("flash"));
    QVERIFY(flash.open(QIODevice::ReadWrite));
    const qsizetype at = flash.readAll().indexOf("<p>the first page</p>");
    QVERIFY(at > 0 && flash.seek(at + 3) && flash.write("T") == 1);
    flash.close();
    QVERIFY(device.start());
    const QList<HttpReply> worn = rawRequests(80, get("/", page), 1, kHost);
    QCOMPARE(worn.size(), 1);
    QCOMPARE(worn[0].status, 200);
    QCOMPARE(worn[0].body, QByteArray("<p>The first page</p>\n"));
    QCOMPARE(worn[0].headers.contains("etag"), false);
  }
};

// The namespace comes first, before Qt starts any thread: a thread keeps the namespace it was
// started in, and so do the processes it starts.
int main(int argc, char **argv) {
  if (::unshare(CLONE_NEWNET) != 0)
    namespaceProblem = QString(
                           "a network namespace cannot be made here (%1): the device runs "
                           "on a tap inside one, which takes root; CI runs as root")
                           .arg(QString::fromLocal8Bit(std::strerror(errno)));
  QApplication app(argc, argv);
  LwipDeviceTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "lwip_device_test.moc"
