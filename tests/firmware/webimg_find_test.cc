// The kit's file lookup answers as `webup serve` does, and stays inside the bytes it is given
// whatever they hold.
#include "webimg/webimg_find.h"

#include <QTest>
#include <vector>

#include "core/image_layout.h"
#include "core/image_site.h"
#include "support/layout_image.h"

namespace {
// Each name here exercises one lookup rule that the table below checks. "/index.html" comes before
// "/index.htm" in the chain, so "/" giving "root htm" shows that the preference does not follow
// chain order. Two files share "/dup". "/g.css" and "/m.mjs" exist only as .gz. "/f/" has
// index.html beside index.htm.gz.
QByteArray siteImage() {
  return layoutImage(0x10000, {{"/index.html", "root html"},
                               {"/index.htm", "root htm"},
                               {"/a/index.html", "a html"},
                               {"/a/index.htm", "a htm"},
                               {"b/index.html", "b html"},  // packed from a drive root
                               {"plain.txt", "plain"},
                               {"/dup", "first"},
                               {"/dup", "second"},
                               {"/empty", ""},
                               {"/x/y.css", "css"},
                               {"/g.css.gz", "gz"},  // only the gzip form
                               {"/f/index.html", "f html"},
                               {"/f/index.htm.gz", "f htm gz"},
                               {"/fw/update.tar.gz", "tarball"},  // packed as it is
                               {"/m.mjs.gz", "module gz"}});
}

// Returns nullopt when webimg_find reports no match. On a hit it copies file.size bytes from
// file.data, so rows compare content rather than pointers into the image.
std::optional<QByteArray> kitFind(const QByteArray &image, const QByteArray &path) {
  // Value-initialised; its fields are read only after webimg_find returns nonzero.
  webimg_file file{};
  if (!webimg_find(reinterpret_cast<const uint8_t *>(image.constData()), quint32(image.size()),
                   path.constData(), size_t(path.size()), &file))
    return std::nullopt;
  return QByteArray(reinterpret_cast<const char *>(file.data), qsizetype(file.size));
}

// Writes one 32-bit word with putWord into a copy, because the image is taken by value; the
// caller's image stays as it was.
QByteArray patched(QByteArray image, int offset, quint32 word) {
  putWord(image.data() + offset, word);
  return image;
}
}  // namespace

class WebimgFindTest : public QObject {
  Q_OBJECT
 private slots:
  // Each row is checked twice: against webimg_find and against ImageSite, so the two must agree on
  // every path.
  void findsWhatServeServes_data() {
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QByteArray>("content");
    // Both index pages of the root are stored and index.html comes first in the chain, yet
    // index.htm wins.
    QTest::newRow("/ gives index.htm before index.html")
        << QByteArray("/") << true << QByteArray("root htm");
    QTest::newRow("index.html by its name")
        << QByteArray("/index.html") << true << QByteArray("root html");
    QTest::newRow("/a/ gives its index.htm") << QByteArray("/a/") << true << QByteArray("a htm");
    QTest::newRow("/b/ gives index.html without an index.htm")
        << QByteArray("/b/") << true << QByteArray("b html");
    QTest::newRow("a name stored without /")
        << QByteArray("/plain.txt") << true << QByteArray("plain");
    // With two files named "/dup", the earlier one in the chain is the one returned.
    QTest::newRow("the first of two with one name")
        << QByteArray("/dup") << true << QByteArray("first");
    QTest::newRow("an empty file") << QByteArray("/empty") << true << QByteArray();
    QTest::newRow("a file in a folder") << QByteArray("/x/y.css") << true << QByteArray("css");
    // Only "/g.css.gz" is stored, so asking for "/g.css" falls back to that gzip form.
    QTest::newRow("the gzip form") << QByteArray("/g.css") << true << QByteArray("gz");
    QTest::newRow("the gzip form asked for itself")
        << QByteArray("/g.css.gz") << true << QByteArray("gz");
    // "/f/" holds index.html and index.htm.gz, and the gzip form of index.htm ranks above the
    // plain index.html.
    QTest::newRow("index.htm's gzip form before index.html")
        << QByteArray("/f/") << true << QByteArray("f htm gz");
    QTest::newRow("a module's gzip form")
        << QByteArray("/m.mjs") << true << QByteArray("module gz");
    // The .gz fallback applies to types such as .css and .mjs but not to .tar, so this finds
    // nothing.
    QTest::newRow("a .gz of a type pack leaves raw is no gzip form")
        << QByteArray("/fw/update.tar") << false << QByteArray();
    QTest::newRow("that .gz by its own name")
        << QByteArray("/fw/update.tar.gz") << true << QByteArray("tarball");
    // The request needs its leading / even when the stored name ("plain.txt") lacks one.
    QTest::newRow("a path without its /") << QByteArray("plain.txt") << false << QByteArray();
    QTest::newRow("a folder without an index") << QByteArray("/x/") << false << QByteArray();
    QTest::newRow("a folder without its /") << QByteArray("/x") << false << QByteArray();
    QTest::newRow("names are bytes: case counts")
        << QByteArray("/X/y.css") << false << QByteArray();
    QTest::newRow("the front of a name") << QByteArray("/x/y.cs") << false << QByteArray();
    QTest::newRow("a name and more") << QByteArray("/x/y.css/") << false << QByteArray();
    // The explicit length keeps the trailing NUL in the path, so it cannot match "/empty".
    QTest::newRow("a NUL inside the path") << QByteArray("/empty\0", 7) << false << QByteArray();
    QTest::newRow("nothing") << QByteArray() << false << QByteArray();
    QTest::newRow("//") << QByteArray("//") << false << QByteArray();
  }
  // A found file must come back from ImageSite with status 200 and the same body; a miss must give
  // 404.
  void findsWhatServeServes() {
    QFETCH(QByteArray, path);
    QFETCH(bool, found);
    QFETCH(QByteArray, content);
    const QByteArray image = siteImage();
    const std::optional<QByteArray> kit = kitFind(image, path);
    QCOMPARE(kit.has_value(), found);
    // On a miss the optional is empty and must not be dereferenced, so content is compared only on
    // a hit.
    if (found) QCOMPARE(*kit, content);
    // The server of `webup serve` gives the same file, or a 404.
    const SiteResponse served = ImageSite(image, NameEncoding::Utf8).respond("GET", path);
    QCOMPARE(served.status, found ? 200 : 404);
    if (found) QCOMPARE(served.body, content);
  }

  // The stored name the lookup matched, which gives the type: a folder's index page names itself.
  void tellsTheNameItMatched_data() {
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("name");  // empty: nothing matched
    // 1 when the match is a stored .gz form that stood in for the plainer name asked for, 0
    // otherwise.
    QTest::addColumn<int>("gzip");
    QTest::newRow("a file") << QByteArray("/x/y.css") << QByteArray("/x/y.css") << 0;
    QTest::newRow("a folder's index.htm") << QByteArray("/a/") << QByteArray("/a/index.htm") << 0;
    // The name comes back as stored, here without its leading /.
    QTest::newRow("a folder's index.html") << QByteArray("/b/") << QByteArray("b/index.html") << 0;
    QTest::newRow("a name stored without /")
        << QByteArray("/plain.txt") << QByteArray("plain.txt") << 0;
    QTest::newRow("a gzip form") << QByteArray("/g.css") << QByteArray("/g.css.gz") << 1;
    // Asking for the .gz name itself gives gzip 0: the flag marks the fallback, not the file's
    // bytes.
    QTest::newRow("a gzip form asked for by its name")
        << QByteArray("/g.css.gz") << QByteArray("/g.css.gz") << 0;
    QTest::newRow("a folder's index.htm.gz")
        << QByteArray("/f/") << QByteArray("/f/index.htm.gz") << 1;
    QTest::newRow("none") << QByteArray("/x/") << QByteArray() << 0;
  }
  void tellsTheNameItMatched() {
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, name);
    QFETCH(int, gzip);
    const QByteArray image = siteImage();
    webimg_file file{};
    const int found =
        webimg_find(reinterpret_cast<const uint8_t *>(image.constData()), quint32(image.size()),
                    path.constData(), size_t(path.size()), &file);
    // Compared with 1 exactly, so a hit must return 1, not just any nonzero value.
    QCOMPARE(found, name.isEmpty() ? 0 : 1);
    if (!found) return;
    // The matched name is a pointer and a length into the image, read only on a hit.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(file.name), qsizetype(file.name_length)),
             name);
    QCOMPARE(file.gzip, gzip);
  }

  // Each damage aims a read past the end; a lookup that followed it would find the file there.
  void staysInsideDamagedBytes_data() {
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QByteArray>("path");
    // One file: /f (3 bytes) at 0, "abc", filler from 10, its entry at 12; L = 32.
    const QByteArray one = layoutImage(0, {{"/f", "abc"}});
    // The entry at 12 holds four words: 12 next, 16 name address, 20 content address and 24 size.
    // Addresses equal offsets because the start is 0. A size of 0xFFFFFF00 makes content plus size
    // wrap in 32 bits.
    QTest::newRow("a size past the end") << patched(one, 24, 0xFFFFFF00u) << QByteArray("/f");
    // The content starts at 7, so a size of 25 would end exactly at 32 and 26 ends one byte past
    // the image.
    QTest::newRow("a size one past the end") << patched(one, 24, 26) << QByteArray("/f");
    QTest::newRow("content past the end") << patched(one, 20, 40) << QByteArray("/f");
    // With a content address of 0xFFFFFFFF, any size of 1 or more wraps past 2^32, so a bounds
    // test on the wrapped sum would pass.
    QTest::newRow("content just below 2^32") << patched(one, 20, 0xFFFFFFFFu) << QByteArray("/f");
    // 32 equals L, the first offset past the image.
    QTest::newRow("a name past the end") << patched(one, 16, 32) << QByteArray("/f");
    // The name moves to the last four bytes, which are filled to spell "/fff" with no NUL before
    // the end; a match there would need a read past the image.
    QTest::newRow("a name without NUL to the end")
        << patched(patched(one, 16, 28), 28, 0x6666662Fu) << QByteArray("/fff");
    // "/g" is absent, so the whole chain is walked and the damaged next address is followed.
    QTest::newRow("next entry past the end") << patched(one, 12, 13) << QByteArray("/g");
    // The entry's next address points at the entry itself; a walk that never stopped would loop
    // forever.
    QTest::newRow("a chain round itself") << patched(one, 12, 12) << QByteArray("/g");
    QTest::newRow("fewer bytes than an entry") << one.left(20) << QByteArray("/f");
  }
  void staysInsideDamagedBytes() {
    QFETCH(QByteArray, image);
    QFETCH(QByteArray, path);
    // Exactly as long as the image, so that a sanitized build stops at the first byte past it.
    const std::vector<uint8_t> bytes(image.begin(), image.end());
    webimg_file file{};
    // Nothing is asserted on a miss; only a reported file must lie inside the buffer.
    if (webimg_find(bytes.data(), quint32(bytes.size()), path.constData(), size_t(path.size()),
                    &file)) {
      QVERIFY(file.data >= bytes.data());
      // The bytes from file.data to the end of the buffer must hold the whole size.
      QVERIFY(file.size <= quint64(bytes.data() + bytes.size() - file.data));
    }
  }

  // Every prefix of a whole image: the file found, if any, lies inside it.
  void staysInsideEveryPrefix() {
    const QByteArray image = siteImage();
    // Every length from 0 up to the whole image is tried, including 0 and cuts in the middle of a
    // word.
    for (qsizetype length = 0; length <= image.size(); ++length) {
      // A fresh vector per length, sized exactly, so each prefix has no readable bytes past its
      // end.
      const std::vector<uint8_t> bytes(image.begin(), image.begin() + length);
      for (const QByteArray &path : {QByteArray("/"), QByteArray("/x/y.css"), QByteArray("/dup")}) {
        webimg_file file{};
        if (!webimg_find(bytes.data(), quint32(length), path.constData(), size_t(path.size()),
                         &file))
          continue;
        QVERIFY(file.data >= bytes.data());
        QVERIFY(file.size <= quint64(bytes.data() + length - file.data));
      }
    }
  }
};

QTEST_APPLESS_MAIN(WebimgFindTest)
#include "webimg_find_test.moc"
