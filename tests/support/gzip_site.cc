/*
 * Copies the browser fixture into a temporary tree, gzip-compressing every file except the PNG,
 * and returns the folder's absolute path.
 */
#include "support/gzip_site.h"

#include <QFile>

#include "support/gzip_bytes.h"

QString gzipBrowserSite(TempTree &tree) {
  const QString source = QStringLiteral(WEBUP_SOURCE_DIR "/tests/fixtures/browser_site/");
  for (const QString name :
       {"index.htm", "second.htm", "css/style.css", "js/check.js", "img/dot.png", "说明.txt"}) {
    QFile file(source + name);
    // A fixture file that cannot be opened yields empty bytes, which are still written out as the
    // gzip of nothing.
    const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    if (name.endsWith(".png"))
      tree.write("gzip-site/" + name, bytes);
    else
      tree.write("gzip-site/" + name + ".gz", gzipBytes(bytes));
  }
  return tree.absolute("gzip-site");
}
