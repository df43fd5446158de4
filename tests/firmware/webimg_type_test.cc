// The kit's table of types, by extension: the Content-Type every server of webup and every
// device on the kit gives a file, and whether `pack --gzip` compresses it (and so whether a
// device answers NAME from NAME.gz).
#include "webimg/webimg_type.h"

#include <QTest>

#include "core/precompress.h"
#include "core/web_types.h"

class WebimgTypeTest : public QObject {
  Q_OBJECT
 private slots:
  void typesByExtension_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<bool>("compressed");
    const struct {
      const char *name, *type;
      bool compressed;
    } rows[] = {
        {"/a.htm", "text/html", true},
        {"/a.html", "text/html", true},
        {"/A.HTM", "text/html", true},
        {"/s.css", "text/css", true},
        {"/a.js", "text/javascript", true},
        // A module script must have a JavaScript type: browsers refuse one of any other.
        {"/a.mjs", "text/javascript", true},
        {"/a.cjs", "text/javascript", true},
        {"/d.json", "application/json", true},
        {"/a.js.map", "application/json", true},
        {"/site.webmanifest", "application/manifest+json", true},
        {"/r.txt", "text/plain", true},
        {"/robots.TXT", "text/plain", true},
        {"/t.csv", "text/csv", true},
        {"/d.xml", "application/xml", true},
        {"/p.svg", "image/svg+xml", true},
        {"/favicon.ico", "image/x-icon", true},
        {"/m.wasm", "application/wasm", true},
        {"/p.gif", "image/gif", false},
        {"/p.png", "image/png", false},
        {"/p.jpg", "image/jpeg", false},
        {"/p.JPEG", "image/jpeg", false},
        {"/p.webp", "image/webp", false},
        {"/p.avif", "image/avif", false},
        {"/f.woff", "font/woff", false},
        {"/f.woff2", "font/woff2", false},
        {"/f.ttf", "font/ttf", false},
        {"/f.otf", "font/otf", false},
        {"/d.pdf", "application/pdf", false},
        {"/v.mp4", "video/mp4", false},
        {"/v.webm", "video/webm", false},
        {"/fw/update.tar", "application/octet-stream", false},
        {"/fw/update.tar.gz", "application/octet-stream", false},
        {"/a.htm.bak", "application/octet-stream", false},
        {"/noext", "application/octet-stream", false},
        {"/dir.css/file", "application/octet-stream", false},
        {"/.css", "text/css", true},
        {"/a.", "application/octet-stream", false},
        {"/a.webmanifestx", "application/octet-stream", false},
    };
    for (const auto &row : rows)
      QTest::newRow(row.name) << QByteArray(row.name) << QByteArray(row.type) << row.compressed;
  }
  void typesByExtension() {
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, type);
    QFETCH(bool, compressed);
    QCOMPARE(QByteArray(webimg_type(name.constData(), size_t(name.size()))), type);
    QCOMPARE(bool(webimg_compressed(name.constData(), size_t(name.size()))), compressed);
    // The host takes both from the kit: serve's answers and pack --gzip.
    QCOMPARE(contentTypeFor(name), type);
    QCOMPARE(worthCompressing(name), compressed);
  }
};

QTEST_APPLESS_MAIN(WebimgTypeTest)
#include "webimg_type_test.moc"
