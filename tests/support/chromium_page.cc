#include "support/chromium_page.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

namespace {
QString unescapeHtml(QString text) {
  return text.replace("&lt;", "<")
      .replace("&gt;", ">")
      .replace("&quot;", "\"")
      .replace("&amp;", "&");
}
}  // namespace

void startDumpingDom(QProcess &browser, const QString &chromium, const QString &profile,
                     const QString &url) {
  browser.setProcessChannelMode(QProcess::SeparateChannels);
  // Its crash reports and metrics go under XDG_CONFIG_HOME whatever --user-data-dir says: keep
  // them out of the user's home too.
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
    environment.insert(name, profile);
  browser.setProcessEnvironment(environment);
  browser.start(chromium,
                {"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--user-data-dir=" + profile + "/profile",
                 // Virtual time waits for pending fetches, so the page's checks finish first.
                 "--virtual-time-budget=20000", "--dump-dom", url});
}

QString pageResult(const QString &chromium, const QString &url) {
  QTemporaryDir profile;  // a fresh profile each time: no cache, no state from another run
  QProcess browser;
  startDumpingDom(browser, chromium, profile.path(), url);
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
