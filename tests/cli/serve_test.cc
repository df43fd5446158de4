// webup serve: a folder packed in memory as `webup pack` packs it, or an image file, over HTTP.
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include "cli/commands/net/site_source.h"
#include "core/image_manifest.h"
#include "core/image_reader.h"
#include "core/signing.h"
#include "support/http_fetch.h"
#include "support/run_command.h"
#include "support/serve_process.h"
#include "support/temp_tree.h"

namespace {
const QString kChinese = QStringLiteral("说明.txt");

void writeSite(TempTree &tree) {
  tree.write("site/index.htm", "<p>first</p>");
  tree.write("site/css/style.css", "h1{}");
  tree.write("site/" + kChinese, "chinese");
}

QByteArray contentOf(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("MISSING");
}

}  // namespace

class ServeTest : public QObject {
  Q_OBJECT
 private slots:
  void badUsage_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error");
    QTest::newRow("nothing to serve") << QStringList{} << "give exactly one image or folder";
    QTest::newRow("listen without port") << QStringList{".", "--listen", "127.0.0.1"} << "--listen";
    QTest::newRow("port too large") << QStringList{".", "--listen", ":70000"} << "--listen";
    QTest::newRow("names") << QStringList{".", "--names", "latin1"} << "--names";
    QTest::newRow("start not hex") << QStringList{".", "--start", "1g"} << "--start";
    QTest::newRow("exclude with an image")
        << QStringList{WEBUP_SOURCE_DIR "/README.md", "--exclude", "*.map"}
        << "--exclude goes with a folder, not an image";
    QTest::newRow("gzip with an image") << QStringList{WEBUP_SOURCE_DIR "/README.md", "--gzip"}
                                        << "--gzip goes with a folder, not an image";
    QTest::newRow("a manifest with an image")
        << QStringList{WEBUP_SOURCE_DIR "/README.md", "--version", "1"}
        << "--manifest, --version and --compatible go with a folder, not an image";
    QTest::newRow("signing an image") << QStringList{WEBUP_SOURCE_DIR "/README.md", "--sign", "k"}
                                      << "--sign goes with a folder, not an image";
    QTest::newRow("a version outside the form")
        << QStringList{".", "--version", "a\"b"} << "--version: '\"' cannot stand in the manifest";
    QTest::newRow("a folder is no dump")
        << QStringList{".", "--dump"} << "--dump goes with an image file, not a folder";
    for (const char *url : {"192.168.0.1", "https://192.168.0.1/", "http:///api", "http://a/?q"})
      QTest::newRow(url) << QStringList{".", "--proxy", url}
                         << "--proxy needs an http:// URL, such as http://192.168.0.1/";
  }
  void badUsage() {
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    const CommandResult result = runCommandInProcess(QStringList{"serve"} + args);
    QCOMPARE(result.code, 2);
    QVERIFY2(result.err.startsWith("webup serve: "), qPrintable(result.err));
    QVERIFY2(result.err.contains(error), qPrintable(result.err));
  }

  // The same refusal, in the same words, as `webup pack` gives for the same folder.
  void refusesWhatPackRefuses_data() {
    QTest::addColumn<QString>("max");
    QTest::addColumn<bool>("empty");
    QTest::newRow("longer than --max") << "20" << false;
    QTest::newRow("no files") << "FFFF" << true;
  }
  void refusesWhatPackRefuses() {
    QFETCH(QString, max);
    QFETCH(bool, empty);
    TempTree tree;
    if (empty)
      tree.mkdir("site/sub");
    else
      writeSite(tree);
    const QString dir = tree.absolute("site");
    const CommandResult pack = runCommandInProcess(
        {"pack", dir, "--start", "0", "--max", max, "-o", tree.absolute("x.bin")});
    const CommandResult serve = runCommandInProcess({"serve", dir, "--start", "0", "--max", max});
    QCOMPARE(pack.code, 1);
    QCOMPARE(serve.code, 1);
    // pack goes on to name the largest files; the reason is the first line.
    QCOMPARE(serve.err.section('\n', 0, 0).mid(QString("webup serve").size()),
             pack.err.section('\n', 0, 0).mid(QString("webup pack").size()));
  }

  void refusesADamagedImage() {
    TempTree tree;
    const QString image = tree.write("bad.bin", QByteArray(40, '\x7F'));
    const CommandResult result = runCommandInProcess({"serve", image});
    QCOMPARE(result.code, 1);
    QVERIFY2(result.err.startsWith("webup serve: Not a valid web image"), qPrintable(result.err));
  }

  void packsTheBytesPackWrites_data() {
    QTest::addColumn<QString>("names");
    QTest::addColumn<QString>("exclude");
    QTest::addColumn<QString>("version");  // with --version, packed with a manifest
    QTest::newRow("gbk") << "gbk"
                         << ""
                         << "";
    QTest::newRow("utf-8") << "utf-8"
                           << ""
                           << "";
    QTest::newRow("--exclude") << "gbk"
                               << "/css/*.map"
                               << "";
    QTest::newRow("--version") << "gbk"
                               << ""
                               << "1.4.2";
  }
  void packsTheBytesPackWrites() {
    QFETCH(QString, names);
    QFETCH(QString, exclude);
    QFETCH(QString, version);
    TempTree tree;
    writeSite(tree);
    QStringList packOptions;
    if (!exclude.isEmpty()) {
      tree.write("site/css/style.css.map", "{}");
      packOptions = {"--exclude", exclude};
    }
    if (!version.isEmpty()) packOptions << "--version" << version;
    const QString out = tree.absolute("1.bin");
    QCOMPARE(
        runCommandInProcess(QStringList{"pack", tree.absolute("site") + "/", "--start", "10000",
                                        "--max", "FFFF", "-o", out, "--names", names} +
                            packOptions)
            .code,
        0);
    SiteSource::Options options{0x10000, 0xFFFF,
                                names == "gbk" ? NameEncoding::Gbk : NameEncoding::Utf8};
    if (!exclude.isEmpty()) options.excludes = {exclude.toUtf8()};
    if (!version.isEmpty()) options.manifest = ManifestFields{version.toLatin1(), {}};
    SiteSource source(QFile::encodeName(tree.absolute("site")), "site", options);
    QCOMPARE(source.load(), std::nullopt);
    QCOMPARE(source.site()->image(), contentOf(out));
    QVERIFY(source.budget().startsWith(QString("%1 files, %2 of 65,535 bytes (")
                                           .arg(version.isEmpty() ? 3 : 4)
                                           .arg(contentOf(out).size())));
    QCOMPARE(contentOf(out).contains("/webimg.json"), !version.isEmpty());
  }

  void servesAFolderAndPacksItAgainOnChange() {
    TempTree tree;
    writeSite(tree);
    // --quiet: the refusal below is the first line on stderr, after all the requests.
    ServeProcess serve({tree.absolute("site"), "--start", "10000", "--max", "100", "--quiet"});
    QVERIFY2(serve.url.startsWith("http://127.0.0.1:"), qPrintable(serve.url));
    QCOMPARE(serve.nextLine(), QByteArray("packed 3 files, 124 of 256 bytes (48.4%)"));
    QCOMPARE(fetch(serve.url + "index.htm").body, QByteArray("<p>first</p>"));
    QCOMPARE(fetch(serve.url + "%CB%B5%C3%F7.txt").body, QByteArray("chinese"));  // stored in GBK
    QCOMPARE(fetch(serve.url + kChinese).status, 404);  // as a device answers a browser

    tree.write("site/index.htm", "<p>second</p>");
    tree.write("site/new/page.htm", "new");
    const QByteArray packed = serve.nextLine();
    QVERIFY2(packed.startsWith("packed 4 files, "), packed.constData());
    QCOMPARE(fetch(serve.url).body, QByteArray("<p>second</p>"));
    QCOMPARE(fetch(serve.url + "new/page.htm").body, QByteArray("new"));

    // Too long for --max: refused, and the image before it stays.
    tree.write("site/big.bin", QByteArray(300, 'x'));
    const QByteArray refused = serve.nextErrorLine();
    QVERIFY2(refused.startsWith("webup serve: image is 492 bytes: 236 over --max 100 (256 bytes)"),
             refused.constData());
    QVERIFY2(refused.endsWith("; still serving the previous image"), refused.constData());
    QCOMPARE(fetch(serve.url + "new/page.htm").body, QByteArray("new"));
    QCOMPARE(fetch(serve.url + "big.bin").status, 404);

    // Back within --max, with the very image served all along: the refusal was the last word,
    // so it says so.
    QVERIFY(QFile::remove(tree.absolute("site/big.bin")));
    const QByteArray again = serve.nextLine();
    QVERIFY2(again.startsWith("packed 4 files, ") && again.endsWith(": the folder fits again"),
             again.constData());
  }

  // Each answer is a line on stderr: method, path as sent, status, bytes of body.
  void saysEachRequest_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("a page") << QByteArray("GET /index.htm")
                            << QByteArray("GET /index.htm 200 12 bytes");
    QTest::newRow("HEAD, no body") << QByteArray("HEAD /") << QByteArray("HEAD / 200 0 bytes");
    QTest::newRow("as sent, escapes kept")
        << QByteArray("GET /%CB%B5%C3%F7.txt") << QByteArray("GET /%CB%B5%C3%F7.txt 200 7 bytes");
    // Raw bytes are shown escaped: a request writes nothing it likes onto the terminal.
    QTest::newRow("raw bytes escaped")
        << QByteArray("GET /\xE8\xAF\xB4") << QByteArray("GET /%E8%AF%B4 404 ");
    QTest::newRow("not allowed") << QByteArray("DELETE /index.htm")
                                 << QByteArray("DELETE /index.htm 405 ");
  }

  void saysEachRequest() {
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, line);
    TempTree tree;
    writeSite(tree);
    ServeProcess serve({tree.absolute("site"), "--start", "10000"});
    // The line is written before the answer is sent (a HEAD's length announces no body here).
    (void)rawRequests(serve.port, request + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const QByteArray said = serve.nextErrorLine();
    QVERIFY2(said.startsWith(line), said.constData());
  }

  // A build removes the folder and writes it again: serve says the folder is gone, keeps the
  // pages it has, and packs the new ones when the folder is back.
  void followsAFolderRemovedAndWrittenAgain() {
    TempTree tree;
    writeSite(tree);
    const QString site = tree.absolute("site");
    ServeProcess serve({site, "--quiet", "--settle", "100"});
    QCOMPARE(serve.nextLine(), QByteArray("packed 3 files, 124 bytes"));
    QVERIFY(QDir(site).removeRecursively());
    QCOMPARE(serve.nextErrorLine(),
             "webup serve: the folder " + site.toUtf8() +
                 " is gone; it is packed again when it comes back; still serving the previous "
                 "image");
    QCOMPARE(fetch(serve.url).body, QByteArray("<p>first</p>"));
    tree.write("site/index.htm", "<p>rebuilt</p>");
    QCOMPARE(serve.nextLine(), QByteArray("packed 1 file, 52 bytes: the folder is back"));
    QCOMPARE(fetch(serve.url).body, QByteArray("<p>rebuilt</p>"));
    // And it is watched again.
    tree.write("site/index.htm", "<p>edited</p>");
    QVERIFY(serve.nextLine().startsWith("packed 1 file, "));
    QCOMPARE(fetch(serve.url).body, QByteArray("<p>edited</p>"));
  }

  // A file written slowly into a folder the build has just made is packed once the folder has
  // been quiet for the settle time, whole.
  void packsOnceTheFolderIsQuiet() {
    TempTree tree;
    writeSite(tree);
    SiteSource::Options options{0, 0xFFFF};
    options.settleMs = 400;
    SiteSource source(QFile::encodeName(tree.absolute("site")), "site", options);
    QCOMPARE(source.load(), std::nullopt);
    QList<QByteArray> packed;  // what each repack served as the new file
    QObject::connect(&source, &SiteSource::repacked, &source,
                     [&] { packed << source.site()->respond("GET", "/assets/app.js", {}).body; });
    QFile file(tree.mkdir("site/assets") + "/app.js");
    QVERIFY(file.open(QIODevice::WriteOnly));
    QByteArray whole;
    for (int i = 0; i < 20; ++i) {
      const QByteArray chunk = "// line " + QByteArray::number(i) + "\n";
      file.write(chunk);
      file.flush();
      whole += chunk;
      QTest::qWait(50);
    }
    file.close();
    QTRY_VERIFY_WITH_TIMEOUT(!packed.isEmpty(), 20000);
    QCOMPARE(packed.first(), whole);
  }

  // The folders watched are those the scan entered, links followed as for the files: a file
  // that comes into an empty folder under a linked one is packed too.
  void watchesTheFoldersBehindALink() {
    TempTree elsewhere;
    elsewhere.mkdir("shared/empty");
    TempTree tree;
    writeSite(tree);
    QVERIFY(::symlink(qPrintable(elsewhere.absolute("shared")),
                      qPrintable(tree.absolute("site/linked"))) == 0);
    SiteSource source(QFile::encodeName(tree.absolute("site")), "site", {0, 0xFFFF});
    source.setSettleTime(0);
    QCOMPARE(source.load(), std::nullopt);
    QCOMPARE(source.site()->contents().files.size(), 3);
    QSignalSpy repacked(&source, &SiteSource::repacked);
    elsewhere.write("shared/empty/new.htm", "new");
    QVERIFY(repacked.wait(10000));
    QList<QByteArray> names;
    for (const ImageEntry &file : source.site()->contents().files) names << file.name;
    QVERIFY2(names.contains("/linked/empty/new.htm"), names.join(' ').constData());
  }

  void servesAnImageFile() {
    TempTree tree;
    writeSite(tree);
    const QString image = tree.absolute("1.bin");
    QCOMPARE(runCommandInProcess(
                 {"pack", tree.absolute("site"), "--start", "0", "--max", "FFFF", "-o", image})
                 .code,
             0);
    ServeProcess serve({image, "--max", "7C"});
    QCOMPARE(serve.nextLine(), QByteArray("image 3 files, 124 of 124 bytes (100.0%)"));
    QCOMPARE(fetch(serve.url + "css/style.css").body, QByteArray("h1{}"));
    const CommandResult tooLong = runCommandInProcess({"serve", image, "--max", "78"});
    QCOMPARE(tooLong.code, 1);
    QVERIFY2(tooLong.err.startsWith("webup serve: image is 124 bytes: 4 over --max 78 (120 bytes)"),
             qPrintable(tooLong.err));
  }

  // --sign signs as pack --sign does: the manifest served is the one pack writes, signature and
  // all, so a page reads what the device will serve.
  void servesTheManifestPackSigns() {
    TempTree tree;
    writeSite(tree);
    const QString key = tree.absolute("line3");
    makeKeyPair(key);
    const QString image = tree.absolute("1.bin");
    const QStringList options{"--start", "10000", "--max", "FFFF", "--sign", key};
    QCOMPARE(
        runCommandInProcess(QStringList{"pack", tree.absolute("site"), "-o", image} + options).code,
        0);
    const QByteArray bytes = contentOf(image);
    const QByteArray manifest = imageManifest({bytes, readImage(bytes)})->bytes;
    QVERIFY(manifest.contains("\"ed25519\":\""));
    ServeProcess serve(QStringList{tree.absolute("site")} + options);
    QVERIFY2(serve.nextLine().startsWith("packed 4 files, "), "not packed");
    QCOMPARE(fetch(serve.url + "webimg.json").body, manifest);
  }

  // A dump read back from a device serves the image at its front, with --dump; without it the
  // refusal says to add it.
  void servesTheImageOfADump() {
    TempTree tree;
    writeSite(tree);
    const QString image = tree.absolute("1.bin");
    QCOMPARE(runCommandInProcess(
                 {"pack", tree.absolute("site"), "--start", "0", "--max", "FFFF", "-o", image})
                 .code,
             0);
    const QString dump = tree.write("dump.bin", contentOf(image) + QByteArray(500, char(0xFF)));
    const CommandResult refused = runCommandInProcess({"serve", dump});
    QCOMPARE(refused.code, 1);
    QVERIFY2(refused.err.endsWith("; if this is a dump read back from a device, add --dump\n"),
             qPrintable(refused.err));
    ServeProcess serve({dump, "--dump"});
    QCOMPARE(serve.nextLine(), QByteArray("image 3 files, 124 bytes"));
    QCOMPARE(fetch(serve.url + "css/style.css").body, QByteArray("h1{}"));
  }

  void aBusyPortIsAFailure() {
    QTcpServer busy;
    QVERIFY(busy.listen(QHostAddress::LocalHost, 0));
    TempTree tree;
    writeSite(tree);
    const CommandResult result =
        runCommandInProcess({"serve", tree.absolute("site"), "--listen",
                             QString("127.0.0.1:%1").arg(busy.serverPort())});
    QCOMPARE(result.code, 1);
    // The system's words, as `webup device` says them.
    QCOMPARE(result.err, QString("webup serve: cannot listen on 127.0.0.1:%1: Address already in "
                                 "use\n")
                             .arg(busy.serverPort()));
    const CommandResult device =
        runCommandInProcess({"device", "--listen", QString("127.0.0.1:%1").arg(busy.serverPort())});
    QCOMPARE(device.code, 1);
    QCOMPARE(device.err, QString("webup device: cannot listen on 127.0.0.1:%1: Address already in "
                                 "use\n")
                             .arg(busy.serverPort()));
  }
};

QTEST_GUILESS_MAIN(ServeTest)
#include "serve_test.moc"
