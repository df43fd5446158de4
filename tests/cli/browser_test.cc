// The pages of a web image in a real browser. Debian's chromium, headless, loads the fixture site
// from `webup serve` and from the emulator after `webup upgrade`. The page's own script checks
// what a person would see and writes one line into the page; --dump-dom hands the page back.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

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

QString unescapeHtml(QString text) {
  return text.replace("&lt;", "<")
      .replace("&gt;", ">")
      .replace("&quot;", "\"")
      .replace("&amp;", "&");
}

// What the page wrote into <pre id="result"> once chromium had loaded `url`, or why there is none.
QString pageResult(const QString &chromium, const QString &url) {
  QTemporaryDir profile;  // a fresh profile each time: no cache, no state from another run
  QProcess browser;
  browser.setProcessChannelMode(QProcess::SeparateChannels);
  // Its crash reports and metrics go under XDG_CONFIG_HOME whatever --user-data-dir says: keep
  // them out of the user's home too.
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
    environment.insert(name, profile.path());
  browser.setProcessEnvironment(environment);
  browser.start(chromium,
                {"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--user-data-dir=" + profile.path() + "/profile",
                 // Virtual time waits for pending fetches, so the page's checks finish first.
                 "--virtual-time-budget=20000", "--dump-dom", url});
  if (!browser.waitForFinished(180000)) {
    browser.kill();
    browser.waitForFinished();
    return "chromium did not finish within 3 minutes";
  }
  const QString dom = QString::fromUtf8(browser.readAllStandardOutput());
  static const QRegularExpression result(R"(<pre id="result">(.*?)</pre>)",
                                         QRegularExpression::DotMatchesEverythingOption);
  if (const QRegularExpressionMatch match = result.match(dom); match.hasMatch())
    return unescapeHtml(match.captured(1));
  // Chromium's stderr is full of harmless noise (no D-Bus, no GPU); its tail says what went wrong.
  const QStringList errors = QString::fromUtf8(browser.readAllStandardError()).split('\n');
  return QString("no result in the page (chromium exit %1): %2 ... %3")
      .arg(browser.exitCode())
      .arg(dom.left(300), errors.mid(qMax(0, errors.size() - 6)).join('\n'));
}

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
    const QStringList whole{"ok: script ran", "stylesheet applied", "image 4x4",
                            "second.htm 200", "说明.txt 200",       "6 requests, none failed"};
    QTest::newRow("serve folder, GBK names") << "serve"
                                             << "gbk" << QStringList{} << whole;
    QTest::newRow("serve folder, UTF-8 names") << "serve"
                                               << "utf-8" << QStringList{} << whole;
    QTest::newRow("emulator after upgrade, GBK names") << "device"
                                                       << "gbk" << QStringList{} << whole;
    QTest::newRow("emulator after upgrade, UTF-8 names") << "device"
                                                         << "utf-8" << QStringList{} << whole;
    // The page can tell: a site without its stylesheet and its Chinese-named file fails.
    QTest::newRow("serve folder missing two files")
        << "serve"
        << "gbk" << QStringList{"css/style.css", "说明.txt"}
        << QStringList{"failed: stylesheet not applied (h1 is rgb(0, 0, 0))", "说明.txt gave 404",
                       "/css/style.css answered 404", "/说明.txt answered 404",
                       "/css/style.css did not load"};
  }

  void pagesAsAPersonSeesThem() {
    QFETCH(QString, way);
    QFETCH(QString, names);
    QFETCH(QStringList, missing);
    QFETCH(QStringList, expected);
    TempTree tree;
    const QString site = missing.isEmpty() ? kSite : brokenCopy(tree, missing);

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
    QCOMPARE(result.startsWith("ok: "), missing.isEmpty());
  }
};

QTEST_GUILESS_MAIN(BrowserTest)
#include "browser_test.moc"
