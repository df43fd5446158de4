// The pages of a web image in a real browser. Debian's chromium, headless, loads the fixture site
// from `webup serve` and from the emulator after `webup upgrade`. The page's own script checks
// what a person would see and writes one line into the page; --dump-dom hands the page back.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include "support/chromium_page.h"
#include "support/gzip_site.h"
#include "support/run_command.h"
#include "support/temp_tree.h"

namespace {
const QString kSite = QStringLiteral(WEBUP_SOURCE_DIR "/tests/fixtures/browser_site");

// A webup program running until the test ends, read line by line.
struct Running {
  QProcess process;
  explicit Running(const QStringList &args) {
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(WEBUP_BINARY, args);
  }
  ~Running() {
    process.kill();
    process.waitForFinished();
  }
  // The rest of the first line that starts with `prefix`; empty when none came in time.
  QString after(const QByteArray &prefix) {
    while (QTest::qWaitFor(
        [&] { return process.canReadLine() || process.state() == QProcess::NotRunning; }, 30000)) {
      if (!process.canReadLine()) return {};
      const QByteArray line = process.readLine().trimmed();
      if (line.startsWith(prefix)) return QString::fromUtf8(line.mid(prefix.size()));
    }
    return {};
  }
};

// The fixture copied with some files taken away, as a broken site.
QString brokenCopy(TempTree &tree, const QStringList &missing) {
  const QString root = tree.mkdir("site");
  const QDir source(kSite);
  for (const char *dir : {"css", "js", "img"}) QDir(root).mkpath(dir);
  for (const QString file :
       {"index.htm", "second.htm", "css/style.css", "js/check.js", "img/dot.png", "说明.txt"})
    if (!missing.contains(file)) QFile::copy(source.filePath(file), root + '/' + file);
  return root;
}
}  // namespace

class BrowserTest : public QObject {
  Q_OBJECT
  QString chromium_;

 private slots:
  void initTestCase() {
    chromium_ = QStandardPaths::findExecutable("chromium");
    if (chromium_.isEmpty())
      QFAIL(
          "chromium is not installed: run `make deps` (scripts/deps.sh installs it), then the "
          "tests again");
  }

  void pagesAsAPersonSeesThem_data() {
    QTest::addColumn<QString>("way");
    QTest::addColumn<QString>("names");
    QTest::addColumn<QStringList>("missing");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("works");  // the page's own verdict
    QTest::addColumn<bool>("gzip");   // every text file stored only as NAME.gz
    const QStringList whole{"ok: script ran", "stylesheet applied", "image 4x4",
                            "second.htm 200", "说明.txt 200",       "6 requests, none failed"};
    // A browser asks for the Chinese name in UTF-8; a device holding it in GBK bytes does not
    // find it, and neither does its preview.
    const QStringList gbk{"failed: 说明.txt gave 404", "/说明.txt answered 404"};
    QTest::newRow("serve folder, GBK names") << "serve"
                                             << "gbk" << QStringList{} << gbk << false << false;
    QTest::newRow("serve folder, UTF-8 names")
        << "serve"
        << "utf-8" << QStringList{} << whole << true << false;
    QTest::newRow("emulator after upgrade, GBK names")
        << "device"
        << "gbk" << QStringList{} << gbk << false << false;
    QTest::newRow("emulator after upgrade, UTF-8 names")
        << "device"
        << "utf-8" << QStringList{} << whole << true << false;
    // The page can tell: a site without its stylesheet and its Chinese-named file fails.
    QTest::newRow("serve folder missing two files")
        << "serve"
        << "utf-8" << QStringList{"css/style.css", "说明.txt"}
        << QStringList{"failed: stylesheet not applied (h1 is rgb(0, 0, 0))", "说明.txt gave 404",
                       "/css/style.css answered 404", "/说明.txt answered 404",
                       "/css/style.css did not load"}
        << false << false;
    // Sent as stored with Content-Encoding: gzip; the browser decompresses.
    QTest::newRow("serve folder of gzip files")
        << "serve"
        << "utf-8" << QStringList{} << whole << true << true;
    QTest::newRow("emulator after upgrade, gzip files")
        << "device"
        << "utf-8" << QStringList{} << whole << true << true;
  }

  void pagesAsAPersonSeesThem() {
    QFETCH(QString, way);
    QFETCH(QString, names);
    QFETCH(QStringList, missing);
    QFETCH(QStringList, expected);
    QFETCH(bool, works);
    QFETCH(bool, gzip);
    TempTree tree;
    const QString site = gzip                ? gzipBrowserSite(tree)
                         : missing.isEmpty() ? kSite
                                             : brokenCopy(tree, missing);

    QString url;
    std::unique_ptr<Running> server;
    if (way == "serve") {
      server = std::make_unique<Running>(
          QStringList{"serve", site, "--listen", "127.0.0.1:0", "--names", names});
      url = server->after("serving ");
    } else {
      const QString image = tree.absolute("1.bin");
      const CommandResult pack = runCommandInProcess(
          {"pack", site, "--start", "10000", "--max", "20800", "--names", names, "-o", image});
      QVERIFY2(pack.code == 0, qPrintable(pack.err));
      server = std::make_unique<Running>(
          QStringList{"device", "--listen", "127.0.0.1:0", "--http", "127.0.0.1:0"});
      const QString port = server->after("listening on 127.0.0.1:");
      url = server->after("serving ");
      QVERIFY2(!port.isEmpty(), "the emulator did not say where it listens");
      QProcess upgrade;
      upgrade.setProcessChannelMode(QProcess::MergedChannels);
      upgrade.start(WEBUP_BINARY, {"upgrade", image, "--host", "127.0.0.1", "--port", port});
      QVERIFY(upgrade.waitForFinished(60000));
      QVERIFY2(upgrade.exitCode() == 0, upgrade.readAll().constData());
      QVERIFY(server->after("serving it at ").startsWith("http://127.0.0.1:"));
    }
    QVERIFY2(url.startsWith("http://127.0.0.1:"), qPrintable("no URL, got: " + url));

    const QString result = pageResult(chromium_, url);
    for (const QString &part : expected)
      QVERIFY2(result.contains(part), qPrintable("page says: " + result + "\nmissing: " + part));
    QCOMPARE(result.startsWith("ok: "), works);
  }
};

QTEST_GUILESS_MAIN(BrowserTest)
#include "browser_test.moc"
