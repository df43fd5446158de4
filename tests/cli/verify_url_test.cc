// webup verify IMAGE URL and webup upgrade --then-verify URL, as a user runs them: the image
// held against what a web server serves.
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <memory>

#include "core/image_site.h"
#include "net/device_emulator.h"
#include "net/image_http_server.h"
#include "support/layout_image.h"
#include "support/run_command.h"
#include "support/temp_tree.h"
#include "support/test_image.h"

namespace {
QByteArray image(char fill) {
  return layoutImage(0x10000, {{"/index.htm", QByteArray(700, fill)}, {"/a.css", "body{}"}});
}

// The port is read from the server after listen, so this must only be called once the server is
// listening.
QString urlOf(const ImageHttpServer &server) {
  return "http://127.0.0.1:" + QString::number(server.port()) + "/";
}
}  // namespace

// VerifyUrlTest covers verify against pages served over HTTP, the usage errors that are specific
// to URLs, and upgrade --then-verify against an emulated device.
class VerifyUrlTest : public QObject {
  Q_OBJECT
 private slots:
  void servedPages_data() {
    QTest::addColumn<char>("served");  // what the server's image holds in index.htm
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    // With 'x' the served image equals the local one. With 'y' every byte of index.htm differs, so
    // the first difference is at offset 0, and a.css still matches, which gives 1 of 2 files.
    QTest::newRow("the same pages") << 'x' << 0 << "@/1.bin matches URL: 2 files\n"
                                    << "";
    QTest::newRow("an older page")
        << 'y' << 1 << "differs  /index.htm: first difference at offset 0\n"
        << "webup verify: @/1.bin does not match URL: 1 of 2 files differs\n";
  }
  void servedPages() {
    QFETCH(char, served);
    QFETCH(int, code);
    QFETCH(QString, out);
    QFETCH(QString, err);
    ImageHttpServer server;
    server.setSite(std::make_shared<const ImageSite>(image(served), NameEncoding::Gbk));
    // Port 0 lets the system choose a free port, which urlOf reads back.
    server.listen(QHostAddress::LocalHost, 0);
    TempTree tree;
    const CommandResult r =
        runCommandAside({"verify", tree.write("1.bin", image('x')), urlOf(server)});
    // Both sides named, as a verify against a folder names them.
    const auto placed = [&](QString text) {
      return text.replace("@", tree.path()).replace("URL", urlOf(server));
    };
    QCOMPARE(r.out, placed(out));
    QCOMPARE(r.err, placed(err));
    QCOMPARE(r.code, code);
  }

  void badUsage_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("err");
    // Every row must exit with code 2. The "not http" row checks only the command prefix of the
    // message.
    QTest::newRow("not http") << QStringList{"ftp://127.0.0.1/"} << "webup verify: ";
    // The "@" is replaced with the site folder, so --timeout ends up alongside a folder instead of
    // a URL.
    QTest::newRow("time-out with a folder")
        << QStringList{"@", "--timeout", "100"} << "--timeout goes with a URL, not a folder\n";
    QTest::newRow("exclude with a URL") << QStringList{"http://127.0.0.1/", "--exclude", "*.map"}
                                        << "--exclude goes with a folder, not a URL\n";
    QTest::newRow("time-out not a number")
        << QStringList{"http://127.0.0.1/", "--timeout", "soon"}
        << "--timeout: 'soon' is not a number of milliseconds from 1 to 3600000\n";
  }
  void badUsage() {
    QFETCH(QStringList, args);
    QFETCH(QString, err);
    TempTree tree;
    tree.write("site/index.htm", "x");
    args.replaceInStrings("@", tree.absolute("site"));
    // The usage arguments follow an image that always holds the 'x' pages.
    const CommandResult r =
        runCommandInProcess(QStringList{"verify", tree.write("1.bin", image('x'))} + args);
    QCOMPARE(r.code, 2);
    QVERIFY2(r.err.contains(err), qPrintable(r.err));
  }

  // After the transfer the pages are fetched from the device's web server, which serves what it
  // received, or an older image that a failed flash left in place.
  void thenVerify_data() {
    QTest::addColumn<bool>("servesWhatCame");
    QTest::addColumn<int>("code");
    QTest::newRow("the new pages") << true << 0;
    // Here the web server keeps serving image('o') while image('n') is uploaded, so the verify
    // that follows fails and upgrade exits with 1.
    QTest::newRow("the old pages still") << false << 1;
  }
  void thenVerify() {
    QFETCH(bool, servesWhatCame);
    QFETCH(int, code);
    DeviceEmulator device;
    device.listen(QHostAddress::LocalHost, 0);
    ImageHttpServer web;
    web.setSite(std::make_shared<const ImageSite>(image('o'), NameEncoding::Gbk));
    web.listen(QHostAddress::LocalHost, 0);
    // Only a complete transfer in the row that serves what came swaps the received image in, so
    // from then on the web server serves the 'n' pages.
    connect(&device, &DeviceEmulator::transferEnded, [&](const DeviceEmulator::Outcome &o) {
      if (servesWhatCame && o.complete)
        web.setSite(std::make_shared<const ImageSite>(o.image, NameEncoding::Gbk));
    });
    TempTree tree;
    const CommandResult r = runCommandAside({"upgrade", tree.write("1.bin", image('n')), "--host",
                                             "127.0.0.1:" + QString::number(device.port()),
                                             "--then-verify", urlOf(web)});
    QCOMPARE(r.code, code);
    // The transfer itself succeeds in both rows; only the verify that follows differs.
    QVERIFY2(r.out.contains("sent 772 bytes in 2 blocks"), qPrintable(r.out));
    if (code == 0)
      QVERIFY2(r.out.endsWith(tree.absolute("1.bin") + " matches " + urlOf(web) + ": 2 files\n"),
               qPrintable(r.out));
    else
      QVERIFY2(r.out.contains("differs  /index.htm") &&
                   r.err.endsWith("webup verify: " + tree.absolute("1.bin") + " does not match " +
                                  urlOf(web) + ": 1 of 2 files differs\n"),
               qPrintable(r.out + r.err));

    // The stream tells the same ending: the verify as an event, then "ended" with its verdict.
    web.setSite(std::make_shared<const ImageSite>(image('o'), NameEncoding::Gbk));
    // This second run adds --events. The server is reset to 'o' just before it, so the new-pages
    // row again depends on the transfer swapping the image in.
    const CommandResult e = runCommandAside({"upgrade", tree.absolute("1.bin"), "--host",
                                             "127.0.0.1:" + QString::number(device.port()),
                                             "--then-verify", urlOf(web), "--events"});
    QCOMPARE(e.code, code);
    QList<QJsonObject> events;
    // Each non-empty line of stdout is parsed as one JSON event.
    for (const QString &line : e.out.split('\n', Qt::SkipEmptyParts))
      events << QJsonDocument::fromJson(line.toUtf8()).object();
    QVERIFY(events.size() >= 2);
    // The verify event must be the one just before the final "ended" event.
    const QJsonObject verify = events[events.size() - 2], ended = events.last();
    QCOMPARE(verify["event"].toString(), QString("verify"));
    QCOMPARE(verify["url"].toString(), urlOf(web));
    QCOMPARE(verify["ok"].toBool(), code == 0);
    QCOMPARE(verify["files"].toInt(), 2);
    QCOMPARE(verify["problems"].toInt(), code == 0 ? 0 : 1);
    QCOMPARE(ended["event"].toString(), QString("ended"));
    // The outcome is "complete" in both rows because the transfer finished; ok and verified follow
    // the verify alone.
    QCOMPARE(ended["outcome"].toString(), QString("complete"));
    QCOMPARE(ended["ok"].toBool(), code == 0);
    QCOMPARE(ended["verified"].toBool(), code == 0);
    // On failure the reason is the stderr summary without its "webup verify: " prefix and trailing
    // newline.
    if (code != 0)
      QCOMPARE(ended["reason"].toString(),
               tree.absolute("1.bin") + " does not match " + urlOf(web) + ": 1 of 2 files differs");
  }
};

QTEST_MAIN(VerifyUrlTest)
#include "verify_url_test.moc"
