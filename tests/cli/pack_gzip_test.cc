// webup pack --gzip and webup serve DIR --gzip: text files stored as NAME.gz, their sizes shown
// raw and stored, and serve's preview the very image the pack saves.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include "cli/commands/net/site_source.h"
#include "core/gzip_member.h"
#include "core/hex.h"
#include "core/number_text.h"
#include "support/run_command.h"
#include "support/temp_tree.h"

namespace {
QByteArray page() {
  QByteArray text;
  for (int i = 0; i < 50; ++i)
    text += "<li class=\"entry\">entry " + QByteArray::number(i) + "</li>\n";
  return text;
}
const QByteArray kLogo = "\x89PNG-bytes";

void writeSite(TempTree &tree) {
  tree.write("site/index.htm", page());
  tree.write("site/logo.png", kLogo);
}

QByteArray contentOf(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString savedText() {
  const qint64 saved = page().size() - gzipMember(page()).size();
  return QStringLiteral("1 file compressed, %1 saved (%2%)")
      .arg(counted(saved, "byte"))
      .arg(100.0 * double(saved) / double(page().size() + kLogo.size()), 0, 'f', 1);
}

// pack --gzip of the site at 100, with the options given.
CommandResult packSite(TempTree &tree, const QStringList &options) {
  writeSite(tree);
  return runCommandInProcess(
      QStringList{"pack", tree.absolute("site"), "--start", "100", "--gzip"} + options);
}

QString gzipNote() { return "  (gzip of " + counted(page().size(), "byte") + ")"; }
}  // namespace

class PackGzipTest : public QObject {
  Q_OBJECT
 private slots:
  // Each row has its stored size and name, a compressed one its own size beside; the contents
  // total says what compression saved; the rest adds up as without --gzip.
  void dryRunShowsRawAndStoredSizes() {
    TempTree tree;
    const CommandResult r = packSite(tree, {"--max", "1000", "--dry-run"});
    QCOMPARE(r.code, 0);
    const quint32 gz = quint32(gzipMember(page()).size());
    const quint32 logoAt = 0x104 + 14 + gz + 10;
    const quint32 contents = gz + quint32(kLogo.size());
    QCOMPARE(r.out.section("\n\n", 0, 0) + "\n",
             hexAddress(0x112) + QStringLiteral(" %1  /index.htm.gz").arg(gz, 10) + gzipNote() +
                 "\n" + hexAddress(logoAt) + QStringLiteral(" %1  /logo.png\n").arg(10, 10));
    QVERIFY2(
        r.out.contains(QStringLiteral("contents    %1  (").arg(contents, 10) + savedText() + ")\n"),
        qPrintable(r.out));
    QVERIFY(r.out.contains("names               24  (2 files)\n"));
  }

  void dryRunJsonHasRawSizes() {
    TempTree tree;
    const CommandResult r = packSite(tree, {"--max", "1000", "--dry-run", "--json"});
    QCOMPARE(r.code, 0);
    const QJsonObject plan = QJsonDocument::fromJson(r.out.toUtf8()).object();
    const qint64 gz = gzipMember(page()).size();
    QCOMPARE(plan["contents"].toInteger(), gz + kLogo.size());
    QCOMPARE(plan["rawContents"].toInteger(), page().size() + kLogo.size());
    QCOMPARE(plan["saved"].toInteger(), page().size() - gz);
    const QJsonArray files = plan["files"].toArray();
    QCOMPARE(files[0]["name"].toString(), "/index.htm.gz");
    QCOMPARE(files[0]["size"].toInteger(), gz);
    QCOMPARE(files[0]["rawSize"].toInteger(), page().size());
    QCOMPARE(files[0]["gzip"].toBool(), true);
    QCOMPARE(files[1]["name"].toString(), "/logo.png");
    QCOMPARE(files[1]["rawSize"].toInteger(), kLogo.size());
    QCOMPARE(files[1]["gzip"].toBool(), false);
  }

  // -v names what is stored with both sizes; the last line says what compression saved.
  void verboseAndSummary() {
    TempTree tree;
    const QString out = tree.absolute("1.bin");
    const CommandResult r = packSite(tree, {"--max", "FFFF", "-v", "-o", out});
    QCOMPARE(r.code, 0);
    const qint64 gz = gzipMember(page()).size();
    QCOMPARE(r.out, QStringLiteral("/index.htm.gz  %1 of %2\n/logo.png  10 bytes\n"
                                   "packed 2 files into %3: %4; %5\n")
                        .arg(grouped(gz), counted(page().size(), "byte"), out,
                             counted(contentOf(out).size(), "byte"), savedText()));
  }

  // Too large: the largest files as stored, a compressed one with its own size.
  void tooLargeShowsStoredSizes() {
    TempTree tree;
    const CommandResult r = packSite(tree, {"--max", "20"});
    QCOMPARE(r.code, 1);
    const qint64 gz = gzipMember(page()).size();
    QVERIFY2(r.err.endsWith(QStringLiteral("Largest files:\n%1  /index.htm.gz").arg(gz, 10) +
                            gzipNote() + QStringLiteral("\n%1  /logo.png\n").arg(10, 10)),
             qPrintable(r.err));
  }

  void clashIsRefused() {
    TempTree tree;
    tree.write("site/index.htm.gz", "old");
    const QString out = tree.absolute("1.bin");
    const CommandResult r = packSite(tree, {"--max", "FFFF", "-o", out});
    QCOMPARE(r.code, 1);
    QCOMPARE(r.err, "webup pack: with --gzip, " + tree.absolute("site/index.htm") + " and " +
                        tree.absolute("site/index.htm.gz") +
                        " would both be stored as the second: rename one, or leave one out with "
                        "--exclude\n");
    QVERIFY(!QFile::exists(out));
    // Without --gzip both are files as any other.
    QCOMPARE(runCommandInProcess(
                 {"pack", tree.absolute("site"), "--start", "100", "--max", "FFFF", "-o", out})
                 .code,
             0);
  }

  // serve DIR --gzip serves the image pack --gzip saves, and after an edit compresses only the
  // file that changed.
  void servePreviewsThePack() {
    TempTree tree;
    writeSite(tree);
    tree.write("site/app.js", page() + "// app\n");
    const QString out = tree.absolute("1.bin");
    const QStringList pack{
        "pack", tree.absolute("site"), "--start", "10000", "--max", "FFFF", "--gzip", "-o", out};
    QCOMPARE(runCommandInProcess(pack).code, 0);
    SiteSource::Options options{0x10000, 0xFFFF};
    options.gzip = true;
    SiteSource source(QFile::encodeName(tree.absolute("site")), "site", options);
    QCOMPARE(source.load(), std::nullopt);
    QCOMPARE(source.site()->image(), contentOf(out));
    QCOMPARE(source.filesCompressed(), 2);

    tree.write("site/app.js", page() + "// edited\n");
    QCOMPARE(runCommandInProcess(pack).code, 0);
    QCOMPARE(source.load(), std::nullopt);
    QCOMPARE(source.site()->image(), contentOf(out));
    QCOMPARE(source.filesCompressed(), 3);
  }
};

QTEST_GUILESS_MAIN(PackGzipTest)
#include "pack_gzip_test.moc"
