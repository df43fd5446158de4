/*
 * Packs small folders with gzip on and checks what lands in the image: which files are stored as
 * NAME.gz, that their bytes inflate back to the originals, that a NAME.gz beside a compressible
 * NAME is refused, that neither the run nor the thread count changes the bytes, that the size
 * limit holds the stored bytes, and that a GzipCache recompresses just what changed. Each case
 * writes a TempTree and hands it to packGzip, which scans, builds StoredFiles and packs at
 * 0x10000; readImage and planStored then read the result back.
 */
#include <QFile>
#include <QRandomGenerator>
#include <QTest>

#include "core/build.h"
#include "core/image_plan.h"
#include "core/image_reader.h"
#include "core/precompress.h"
#include "core/stored_files.h"
#include "support/gunzip.h"
#include "support/temp_tree.h"

using Tree = QList<QPair<QString, QByteArray>>;  // relative path, content; in scan order
using Names = QList<QByteArray>;
// Registers Tree so a list of pairs can serve as a data column.
Q_DECLARE_METATYPE(Tree)

namespace {
QByteArray bytes(const QString &path) { return QFile::encodeName(path); }

// Repetitive markup that compresses well; the item number cycles through 0 to 6, and text(n) has n
// lines, so a larger n gives a longer page.
QByteArray text(int repeats) {
  QByteArray page;
  for (int i = 0; i < repeats; ++i)
    page += "<div class=\"row\"><span>item " + QByteArray::number(i % 7) + "</span></div>\n";
  return page;
}

// Bytes from a generator with a fixed seed: the same on each run, and too random for gzip to
// shrink, so a page of them would grow if compressed.
QByteArray noise(int size) {
  QByteArray out(size, Qt::Uninitialized);
  QRandomGenerator generator(7);
  for (char &c : out) c = char(generator.generate());
  return out;
}

struct Packed {
  StoredFiles stored;
  PackResult result;
};

// Scanning comes first because storedFiles and packStored both read the filled TFileListInfo;
// names are encoded as GBK, the image starts at 0x10000, and max is the limit packStored holds the
// image to.
Packed packGzip(const TempTree &tree, unsigned threads = 0, quint32 max = 0xFFFFFFFF,
                GzipCache *cache = nullptr) {
  TFileListInfo info;
  ScanFolder(bytes(tree.path()), info);
  Packed packed;
  packed.stored = storedFiles(bytes(tree.path()), info, NameEncoding::Gbk, {true, threads, cache});
  packed.result = packStored(packed.stored, info, 0x10000, max);
  return packed;
}

// Files are written in the given order, and the tests pair tree[k] with image entry k on the
// assumption that this is also the scan order.
TempTree treeOf(const Tree &files) {
  TempTree tree;
  for (const auto &[path, content] : files) tree.write(path, content);
  return tree;
}
}  // namespace

class GzipPackTest : public QObject {
  Q_OBJECT
 private slots:
  // Each file stored under the name a device finds it by; each NAME.gz inflates to NAME's bytes.
  void storesTextCompressed_data() {
    QTest::addColumn<Tree>("tree");
    QTest::addColumn<Names>("stored");
    QTest::newRow("page, style, script")
        << Tree{{"app.js", text(40)}, {"index.htm", text(80)}, {"site.css", text(30)}}
        << Names{"/app.js.gz", "/index.htm.gz", "/site.css.gz"};
    QTest::newRow("already compressed types stay raw")
        << Tree{{"font.woff2", text(50)}, {"logo.png", text(50)}, {"photo.jpg", text(50)}}
        << Names{"/font.woff2", "/logo.png", "/photo.jpg"};
    QTest::newRow("a file that would grow stays raw")
        << Tree{{"a.js", "x"}, {"noise.svg", noise(2000)}} << Names{"/a.js", "/noise.svg"};
    QTest::newRow("an untyped file is a download: raw")
        << Tree{{"firmware.bin", text(50)}} << Names{"/firmware.bin"};
    QTest::newRow("a .gz of its own is stored as it is")
        << Tree{{"old.txt.gz", text(20)}} << Names{"/old.txt.gz"};
    QTest::newRow("an empty page stays raw") << Tree{{"index.html", ""}} << Names{"/index.html"};
  }
  void storesTextCompressed() {
    QFETCH(Tree, tree);
    QFETCH(Names, stored);
    const TempTree folder = treeOf(tree);
    const Packed packed = packGzip(folder);
    QCOMPARE(packed.result.outcome, PackOutcome::Packed);
    const ImageContents contents = readImage(packed.result.image, 0x10000u);
    Names names;
    for (const ImageEntry &entry : contents.files) names << entry.name;
    QCOMPARE(names, stored);
    // Entries are matched to tree rows by index, which relies on the image keeping the scan order.
    for (qsizetype k = 0; k < contents.files.size(); ++k) {
      const ImageEntry &entry = contents.files[k];
      const QByteArray held = packed.result.image.mid(entry.dataOffset, entry.size);
      const QByteArray &original = tree[k].second;
      // A raw entry, or a file that was already a .gz on disk, must hold its bytes unchanged; any
      // other .gz entry was compressed by the pack.
      if (!entry.name.endsWith(".gz") || tree[k].first.endsWith(".gz")) {
        QCOMPARE(held, original);
        continue;
      }
      QCOMPARE(gunzipMember(held), std::optional<QByteArray>(original));
      // A compressed file must come out smaller; the row with a file that would grow checks that
      // such a file is stored raw instead.
      QVERIFY(held.size() < original.size());
      // No name, no time, a fixed OS: the same on every machine.
      QCOMPARE(held.left(10).toHex(), QByteArray("1f8b0800000000000203"));
    }
  }

  // NAME.gz beside a NAME that would be compressed: neither wins; both are named.
  void refusesAClash_data() {
    QTest::addColumn<Tree>("tree");
    QTest::addColumn<bool>("clash");
    QTest::newRow("a.js and a.js.gz") << Tree{{"a.js", text(40)}, {"a.js.gz", "z"}} << true;
    // A one-byte a.js would stay raw because compressing it makes it grow, yet it still clashes:
    // the clash follows from the file's type, not from the size after compressing.
    QTest::newRow("even when a.js would grow") << Tree{{"a.js", "x"}, {"a.js.gz", "z"}} << true;
    // .png is a type the pack leaves uncompressed, so a.png.gz can't collide with a stored name
    // and is just another file.
    QTest::newRow("a.png is never compressed")
        << Tree{{"a.png", text(40)}, {"a.png.gz", "z"}} << false;
  }
  void refusesAClash() {
    QFETCH(Tree, tree);
    QFETCH(bool, clash);
    const TempTree folder = treeOf(tree);
    const Packed packed = packGzip(folder);
    if (!clash) {
      QCOMPARE(packed.result.outcome, PackOutcome::Packed);
      return;
    }
    QCOMPARE(packed.result.outcome, PackOutcome::NameClash);
    // The detail names both files by absolute path, in scan order.
    QCOMPARE(packed.stored.detail,
             QStringLiteral("%1 and %2")
                 .arg(folder.absolute(tree[0].first), folder.absolute(tree[1].first)));
  }

  // The same folder gives the same bytes, run after run and on one thread or many.
  void sameBytesEveryRun() {
    Tree files;
    // Twelve pages of differing length, p00 to p11; the zero padding keeps scan order and name
    // order the same.
    for (int i = 0; i < 12; ++i)
      files.append({QStringLiteral("p%1.html").arg(i, 2, 10, QChar('0')), text(20 + 13 * i)});
    const TempTree folder = treeOf(files);
    // One thread, eight threads and the default count must give identical images, so the order in
    // which compression finishes can't reach the layout.
    const QByteArray once = packGzip(folder, 1).result.image;
    QVERIFY(!once.isEmpty());
    QCOMPARE(packGzip(folder, 8).result.image, once);
    QCOMPARE(packGzip(folder).result.image, once);
  }

  // --max holds the image as stored: one that fits only compressed is packed; the plan agrees
  // with the pack byte for byte.
  void maxAppliesToTheStoredImage() {
    const TempTree folder = treeOf({{"index.htm", text(200)}, {"logo.png", noise(300)}});
    const Packed packed = packGzip(folder);
    const quint32 length = quint32(packed.result.image.size());
    // The raw contents exceed the stored image, so a limit of exactly length passes only because
    // of compression, and length - 1 must fail.
    QVERIFY(packed.stored.rawTotal > length);
    QCOMPARE(packGzip(folder, 0, length).result.outcome, PackOutcome::Packed);
    const Packed over = packGzip(folder, 0, length - 1);
    QCOMPARE(over.result.outcome, PackOutcome::TooLarge);
    // A TooLarge pack still reports the length the image would have had.
    QCOMPARE(over.result.length, quint64(length));

    const ImagePlan plan = planStored(packed.stored, 0x10000);
    QCOMPARE(plan.length, quint64(length));
    // rawContents counts the bytes before compression: text(200) plus the 300 bytes of noise.
    QCOMPARE(plan.rawContents, quint64(text(200).size() + 300));
    const ImageContents contents = readImage(packed.result.image, 0x10000u);
    // planStored, which builds no image, must predict the same sizes and data addresses as the
    // packed image.
    for (qsizetype k = 0; k < plan.files.size(); ++k) {
      QCOMPARE(plan.files[k].size, quint64(contents.files[k].size));
      QCOMPARE(plan.files[k].dataAddr, contents.files[k].dataAddr);
    }
    QVERIFY(plan.files[0].gzip);
    QCOMPARE(plan.files[0].rawSize, quint64(text(200).size()));
    QVERIFY(!plan.files[1].gzip);
  }

  // Packing again compresses only the files whose bytes changed.
  void cacheCompressesOnlyWhatChanged() {
    TempTree folder = treeOf({{"a.css", text(30)}, {"b.js", text(40)}, {"c.htm", text(50)}});
    GzipCache cache;
    const QByteArray first = packGzip(folder, 0, 0xFFFFFFFF, &cache).result.image;
    // The first pack compresses all three pages; the second, over unchanged bytes, compresses
    // none.
    QCOMPARE(cache.compressed(), 3);
    QCOMPARE(packGzip(folder, 0, 0xFFFFFFFF, &cache).result.image, first);
    QCOMPARE(cache.compressed(), 3);
    folder.write("b.js", text(41));
    const QByteArray edited = packGzip(folder, 0, 0xFFFFFFFF, &cache).result.image;
    // Rewriting b.js with one more line costs exactly one more compression, and the result matches
    // a pack made without the cache.
    QCOMPARE(cache.compressed(), 4);
    QCOMPARE(edited, packGzip(folder).result.image);  // what a pack without the cache stores
  }
};

QTEST_GUILESS_MAIN(GzipPackTest)
#include "gzip_pack_test.moc"
