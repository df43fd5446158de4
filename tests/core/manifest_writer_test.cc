// The manifest's bytes, byte for byte as docs/manifest.md gives them, and how a pack adds it.
#include "core/manifest_writer.h"

#include <QFile>
#include <QTest>

#include "core/build.h"
#include "support/temp_tree.h"

namespace {
// Turns a path into the local 8-bit file-name bytes that ScanFolder and storedFiles take.
QByteArray bytes(const QString &path) { return QFile::encodeName(path); }

// Builds a stored file with the given name in both name fields, the content's length as its size,
// and false in the flag the manifest test reads as gzip.
StoredFile file(const QByteArray &name, const QByteArray &content) {
  return {name, name, content.size(), content, false};
}

// Keeps the scan's file list beside the stored files built from it, since withManifest and
// packStored take both.
struct Scanned {
  TFileListInfo info;
  StoredFiles stored;
};

// Scans the tree first, then builds the stored files from the info that scan filled, with names in
// GBK; the calls only work in this order.
Scanned scanned(const TempTree &tree) {
  Scanned scan;
  ScanFolder(bytes(tree.path()), scan.info);
  scan.stored = storedFiles(bytes(tree.path()), scan.info, NameEncoding::Gbk);
  return scan;
}
}  // namespace

class ManifestWriterTest : public QObject {
  Q_OBJECT
 private slots:
  // Hashes of "" and "abc" as every SHA-256 table gives them; each name's escapes by hand.
  void bytesOfTheForm() {
    // The first name holds a quote, a backslash and the control bytes 0x01 and 0x1f, which must
    // come out as escapes; the second holds bytes above 0x7f and DEL, which must pass through raw.
    const QList<StoredFile> files = {file("/a\"b\\c\x01\x1f.txt", ""),
                                     file("/\xcb\xb5\x7f", "abc")};
    // Start is written in decimal (65536), each file entry sits on its own line, entries are
    // joined by a comma and newline, and the text ends with ]} and a newline.
    QCOMPARE(manifestBytes(65536, {"1.4.2", ""}, files),
             QByteArray("{\"webimg\":1,\"start\":65536,\"version\":\"1.4.2\",\"compatible\":\"\","
                        "\"files\":[\n"
                        "{\"name\":\"/a\\\"b\\\\c\\u0001\\u001f.txt\",\"size\":0,\"sha256\":"
                        "\"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\"},\n"
                        "{\"name\":\"/\xcb\xb5\x7f\",\"size\":3,\"sha256\":"
                        "\"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\"}\n"
                        "]}\n"));
  }

  void textsOfTheForm_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("refusal");  // empty: taken as it is
    // Each refusal first names the problem, by length or by code point as U+XXXX, then repeats
    // this rule.
    const QString allowed = "give 1 to 64 characters of printable ASCII, without \" or \\";
    QTest::newRow("a version") << "1.4.2-rc1+build 7"
                               << "";
    // Space and tilde are the ends of printable ASCII, and 64 characters is the longest text
    // accepted.
    QTest::newRow("64 characters, space and tilde") << " ~" + QString(62, 'x') << "";
    QTest::newRow("empty") << ""
                           << "it is empty; " + allowed;
    QTest::newRow("65 characters") << QString(65, 'x') << "it is 65 characters long; " + allowed;
    QTest::newRow("a quote") << "1\"2"
                             << "'\"' cannot stand in the manifest; " + allowed;
    QTest::newRow("a backslash") << "1\\2"
                                 << "'\\' cannot stand in the manifest; " + allowed;
    QTest::newRow("a tab") << "1\t2"
                           << "U+0009 cannot stand in the manifest; " + allowed;
    QTest::newRow("DEL") << "1\x7f"
                         << "U+007F cannot stand in the manifest; " + allowed;
    QTest::newRow("outside ASCII") << QString::fromUtf8("v\u00e9")
                                   << "U+00E9 cannot stand in "
                                      "the manifest; " +
                                          allowed;
  }
  void textsOfTheForm() {
    QFETCH(QString, text);
    QFETCH(QString, refusal);
    const Parsed<QByteArray> parsed = manifestText(text);
    QCOMPARE(parsed.reason(), refusal);
    // An accepted text is expected back as its Latin-1 bytes, which for printable ASCII are the
    // characters themselves.
    if (refusal.isEmpty()) QCOMPARE(*parsed, text.toLatin1());
  }

  // The manifest comes last, stored as it is, and counts in the totals the layout is made from.
  void addedLastAndCounted() {
    TempTree tree;
    // Ten and seven bytes, so the two scanned files total 17 before the manifest is added.
    tree.write("index.htm", "0123456789");
    tree.write("js/app.js", "abcdefg");
    Scanned scan = scanned(tree);
    const StoredFiles stored = withManifest(scan.stored, scan.info, 0x100, {"2", "x"});
    QCOMPARE(stored.outcome, PackOutcome::Packed);
    QCOMPARE(stored.files.size(), 3);
    const StoredFile &manifest = stored.files.last();
    QCOMPARE(manifest.name, QByteArray("/webimg.json"));
    QVERIFY(!manifest.gzip);
    // The manifest lists only the files before it, not itself, with the same start and version
    // pair passed to withManifest.
    QCOMPARE(*manifest.bytes, manifestBytes(0x100, {"2", "x"}, stored.files.mid(0, 2)));
    // The total is 17 plus the manifest's own size, so a layout made from it leaves room for the
    // manifest.
    QCOMPARE(stored.total, quint64(17 + manifest.bytes->size()));
    const PackResult packed = packStored(stored, scan.info, 0x100, 0xFFFF);
    QCOMPARE(packed.outcome, PackOutcome::Packed);
    // The manifest is stored unzipped, so its exact bytes must appear in the packed image.
    QVERIFY(packed.image.contains(*manifest.bytes));
  }

  void refusals_data() {
    QTest::addColumn<QString>("manifestFile");  // a file the folder holds besides index.htm
    QTest::addColumn<bool>("changed");          // index.htm rewritten after the scan
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("about");
    QTest::newRow("webimg.json at the top")
        << "webimg.json" << false << int(PackOutcome::ManifestName) << "webimg.json";
    QTest::newRow("deeper down it is a file as any")
        << "sub/webimg.json" << false << int(PackOutcome::Packed) << "";
    QTest::newRow("a file that changed after the scan")
        << "" << true << int(PackOutcome::FileChanged) << "index.htm";
  }
  void refusals() {
    QFETCH(QString, manifestFile);
    QFETCH(bool, changed);
    QFETCH(int, outcome);
    QFETCH(QString, about);
    TempTree tree;
    tree.write("index.htm", "0123456789");
    if (!manifestFile.isEmpty()) tree.write(manifestFile, "{}");
    Scanned scan = scanned(tree);
    // Shrinking index.htm from 10 to 4 bytes after the scan leaves the disk out of step with what
    // the scan recorded.
    if (changed) tree.write("index.htm", "0123");
    const StoredFiles stored = withManifest(scan.stored, scan.info, 0, {});
    QCOMPARE(int(stored.outcome), outcome);
    // The detail names the offending file by its absolute path, and stays a null QString when
    // packing goes through.
    QCOMPARE(stored.detail, about.isEmpty() ? QString() : tree.absolute(about));
  }
};

QTEST_GUILESS_MAIN(ManifestWriterTest)
#include "manifest_writer_test.moc"
