// pack --gzip keeps each member in the user's cache folder: packing the same files again gives
// the same image from it, and an entry that is damaged or belongs to other bytes is made again,
// never stored.
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTest>

#include "core/gzip_member.h"
#include "support/gzip_bytes.h"
#include "support/run_command.h"
#include "support/temp_tree.h"

namespace {
QByteArray text(int lines, const char *what) {
  QByteArray bytes;
  for (int i = 0; i < lines; ++i)
    bytes += "<p>" + QByteArray(what) + " " + QByteArray::number(i) + "</p>\n";
  return bytes;
}

QByteArray readFile(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray pack(TempTree &tree) {
  const QString out = tree.absolute("out.bin");
  const CommandResult r = runCommandInProcess(
      {"pack", tree.absolute("site"), "--start", "100", "--max", "FFFFF", "--gzip", "-o", out});
  if (r.code != 0) return "<pack failed: " + r.err.toUtf8() + ">";
  return readFile(out);
}

// The cache's entries, by file name.
QStringList entries(const QString &folder) {
  return QDir(folder).entryList({"*.gz"}, QDir::Files, QDir::Name);
}
}  // namespace

class PackGzipCacheTest : public QObject {
  Q_OBJECT
 private slots:
  void repackFromTheCache_data() {
    QTest::addColumn<QString>("entry");  // what is done to each entry between the two packs
    QTest::addColumn<bool>("used");      // whether the second pack stores the entry as it is
    QTest::newRow("unchanged") << "unchanged" << true;
    QTest::newRow("cut short") << "cut" << false;
    QTest::newRow("garbage") << "garbage" << false;
    QTest::newRow("another file's member") << "other" << false;
    QTest::newRow("another member of the same bytes") << "same bytes" << true;
  }
  void repackFromTheCache() {
    QFETCH(QString, entry);
    QFETCH(bool, used);
    TempTree cache, tree;
    const QByteArray index = text(300, "index"), style = text(200, "style");
    tree.write("site/index.htm", index);
    tree.write("site/style.css", style);
    const QByteArray before = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", cache.path().toUtf8());
    const auto restore = qScopeGuard([&] { qputenv("XDG_CACHE_HOME", before); });
    const QString folder = cache.absolute("webup/gzip");

    const QByteArray first = pack(tree);
    QCOMPARE(entries(folder).size(), 2);
    // The members zopfli made, as the first image stores them.
    for (const QByteArray &raw : {index, style}) QVERIFY(first.contains(gzipMember(raw)));

    QByteArray planted;
    for (const QString &name : entries(folder)) {
      const QString path = folder + '/' + name;
      QFile file(path);
      const QByteArray member = readFile(path);
      const QByteArray raw = gunzipBytes(member);
      QByteArray replacement = member;
      if (entry == "cut") replacement = member.left(member.size() / 2);
      if (entry == "garbage") replacement = QByteArray(member.size(), 'x');
      if (entry == "other") replacement = gzipBytes(raw == index ? style : index);
      if (entry == "same bytes") replacement = gzipBytes(raw);  // zlib's, not zopfli's
      if (raw == index) planted = replacement;
      QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
      file.write(replacement);
    }
    const QByteArray second = pack(tree);
    if (used) {
      QVERIFY(second.contains(planted));
      if (entry == "unchanged") QVERIFY(second == first);
      return;
    }
    QVERIFY(second == first);
    // The entries are whole again.
    QCOMPARE(entries(folder).size(), 2);
    for (const QString &name : entries(folder)) {
      const QByteArray raw = gunzipBytes(readFile(folder + '/' + name));
      QVERIFY(raw == index || raw == style);
    }
  }
};

QTEST_GUILESS_MAIN(PackGzipCacheTest)
#include "pack_gzip_cache_test.moc"
