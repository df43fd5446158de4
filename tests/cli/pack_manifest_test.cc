// pack --manifest, --version and --compatible: the manifest's exact bytes, the texts and the
// folders refused, the note for a folder's own webimg.json, and the plan.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include "support/layout_image.h"
#include "support/run_command.h"
#include "support/temp_tree.h"

namespace {
// A small tree, one name needing an escape in JSON; its hashes from sha256sum.
void writeTree(TempTree &tree, const QString &folder = "site") {
  // The three files match kTree entry for entry; the name a"b.txt holds a double quote, so
  // kManifest has to escape it as \" inside its JSON string.
  tree.write(folder + "/index.htm", "<p>hi</p>\n");
  tree.write(folder + "/a\"b.txt", "quote");
  tree.write(folder + "/js/app.js", "x=1;");
}
// The same files with names rooted at "/", in byte order of their names (a, i, j). That is the
// order the plan in planned() lists them and the order layoutImage is given them.
const QList<ImageFileBytes> kTree = {
    {"/a\"b.txt", "quote"}, {"/index.htm", "<p>hi</p>\n"}, {"/js/app.js", "x=1;"}};
// The manifest pack is expected to write, byte for byte: a first line with the fields and a
// "files" array opening, then one line per file with its name, size and sha256, then "]}\n". The
// sizes 5, 10 and 4 are the byte lengths of "quote", "<p>hi</p>\n" and "x=1;". "start" is 65536,
// which is 0x10000, the --start 10000 that pack() passes. planned() takes its length (403) as the
// manifest's row size.
const QByteArray kManifest =
    "{\"webimg\":1,\"start\":65536,\"version\":\"1.4.2\",\"compatible\":\"acme-x1\",\"files\":[\n"
    "{\"name\":\"/a\\\"b.txt\",\"size\":5,\"sha256\":"
    "\"6327245c3a45d3d9ea72b70fbb671926e7b80f63d311bfd73dde876d5df02b26\"},\n"
    "{\"name\":\"/index.htm\",\"size\":10,\"sha256\":"
    "\"11e6d60e8d8b1830e6ebe95ad0d470f546936d07a5109b8b2004e3f81fbdf847\"},\n"
    "{\"name\":\"/js/app.js\",\"size\":4,\"sha256\":"
    "\"4730bf82d10f3b4a4c89b14cd9420413ca9235da0db19c70c079b1d0a7904014\"}\n"
    "]}\n";
// Sets both texts; either option alone is enough to add a manifest (see textsNotGiven), so no
// --manifest is needed with these.
const QStringList kFields = {"--version", "1.4.2", "--compatible", "acme-x1"};

// Returns "MISSING" when the file cannot be opened, so a comparison against an expected image then
// fails with readable text instead of matching nothing.
QByteArray contentOf(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("MISSING");
}

// Always packs the tree's "site" folder at 0x10000. --max is a hexadecimal byte count, so the
// default FFFF allows 65535 bytes. The caller's options are appended after the fixed arguments.
CommandResult pack(const TempTree &tree, const QStringList &options, const QString &max = "FFFF",
                   const QString &out = "1.bin") {
  return runCommandInProcess(QStringList{"pack", tree.absolute("site"), "--start", "10000", "--max",
                                         max, "-o", tree.absolute(out)} +
                             options);
}
}  // namespace

class PackManifestTest : public QObject {
  Q_OBJECT
 private slots:
  // The manifest, byte for byte, as the last file; two runs give the same image.
  void exactBytes() {
    TempTree tree;
    writeTree(tree);
    // The expected image: the folder's files, then the manifest stored under /webimg.json, laid
    // out from 0x10000.
    const QByteArray image =
        layoutImage(0x10000, kTree + QList<ImageFileBytes>{{"/webimg.json", kManifest}});
    for (const QString out : {"1.bin", "2.bin"}) {
      const CommandResult r = pack(tree, kFields, "FFFF", out);
      QCOMPARE(r.err, QString());
      QCOMPARE(r.code, 0);
      // The manifest is not counted among the files ("3 files and a manifest"), and the byte count
      // must equal the expected image's size.
      QCOMPARE(r.out, QString("packed 3 files and a manifest (version 1.4.2, compatible acme-x1) "
                              "into %1: %2 bytes\n")
                          .arg(tree.absolute(out))
                          .arg(image.size()));
      // Comparing hex strings makes a mismatch print both images as text.
      QCOMPARE(contentOf(tree.absolute(out)).toHex(), image.toHex());
    }
  }

  // --manifest alone states neither text; either text alone implies it.
  void textsNotGiven_data() {
    // firstLine is what replaces the version and compatible fields in kManifest; a text that is
    // not given is written as an empty string.
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("firstLine");
    QTest::addColumn<QString>("said");
    QTest::newRow("--manifest") << QStringList{"--manifest"}
                                << QByteArray("\"version\":\"\",\"compatible\":\"\"")
                                << "version not given, compatible not given";
    QTest::newRow("--version alone")
        << QStringList{"--version", "2"} << QByteArray("\"version\":\"2\",\"compatible\":\"\"")
        << "version 2, compatible not given";
    // A space is printable ASCII, so "acme x1" is accepted and stored as it is.
    QTest::newRow("--compatible alone") << QStringList{"--compatible", "acme x1"}
                                        << QByteArray("\"version\":\"\",\"compatible\":\"acme x1\"")
                                        << "version not given, compatible acme x1";
  }
  void textsNotGiven() {
    QFETCH(QStringList, options);
    QFETCH(QByteArray, firstLine);
    QFETCH(QString, said);
    TempTree tree;
    writeTree(tree);
    const CommandResult r = pack(tree, options);
    QCOMPARE(r.code, 0);
    // Only a substring is checked, because the line also carries the output path and the byte
    // count.
    QVERIFY2(r.out.contains("and a manifest (" + said + ") into"), qPrintable(r.out));
    QByteArray manifest = kManifest;
    // Only the two text fields change; the start and the file lines, hashes included, stay as
    // kManifest has them.
    manifest.replace("\"version\":\"1.4.2\",\"compatible\":\"acme-x1\"", firstLine);
    QCOMPARE(
        contentOf(tree.absolute("1.bin")).toHex(),
        layoutImage(0x10000, kTree + QList<ImageFileBytes>{{"/webimg.json", manifest}}).toHex());
  }

  // What pack writes, a device's kit takes: list asks the kit's check, which says nothing.
  void passesTheKitsCheck_data() {
    QTest::addColumn<QStringList>("options");
    QTest::newRow("raw") << QStringList{"--manifest"};
    QTest::newRow("--gzip: the members' hashes, the manifest stored raw")
        << QStringList{"--manifest", "--gzip"};
    // In these two rows options[2] is the encoding, which the test hands to list. The other rows
    // have no third option, so options.value(2, "gbk") falls back to gbk, the default.
    QTest::newRow("a GBK name") << QStringList{"--manifest", "--names", "gbk"};
    QTest::newRow("a UTF-8 name") << QStringList{"--manifest", "--names", "utf-8"};
  }
  void passesTheKitsCheck() {
    QFETCH(QStringList, options);
    TempTree tree;
    writeTree(tree);
    // Forty copies of a 20-byte line give 800 compressible bytes, so with --gzip this file is
    // stored as /style.css.gz, which the last comparison in the test checks.
    tree.write("site/style.css", QByteArray("body { margin: 0; }\n").repeated(40));
    // A name outside ASCII, so the manifest and listing are exercised with both name encodings.
    tree.write(QString::fromUtf8("site/说明.txt"), "chinese");
    QCOMPARE(pack(tree, options).code, 0);
    const CommandResult list =
        runCommandInProcess({"list", tree.absolute("1.bin"), "--names", options.value(2, "gbk")});
    QCOMPARE(list.code, 0);
    // No row passes --version, --compatible or --sign, so list must report both texts as not given
    // and the image as unsigned.
    const QString said =
        "webup list: manifest: version not given, compatible not given\n"
        "webup list: not signed\n"
        "webup list: " +
        tree.absolute("1.bin") + " holds ";
    QVERIFY2(list.err.startsWith(said), qPrintable(list.err));
    // The manifest is the last row that list prints.
    QVERIFY2(list.out.endsWith("  /webimg.json\n"), qPrintable(list.out));
    QCOMPARE(list.out.contains("/style.css.gz"), options.contains("--gzip"));
  }

  void refusals_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("ownJson");  // the folder's webimg.json at its top, if any
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("err");  // after "webup pack: "; %1 the folder
    // The shared tail of every refusal about a text's characters; code 2 marks these as bad usage.
    const QString allowed =
        "give 1 to 64 characters of printable ASCII, without \" or \\\n"
        "Try 'webup pack --help'.\n";
    // As every option's empty value is, before the manifest's own rule is asked.
    QTest::newRow("empty --version") << QStringList{"--version", ""} << QByteArray() << 2
                                     << "--version needs a value\nTry 'webup pack --help'.\n";
    // 65 characters, one past the 64 allowed; the message states the length.
    QTest::newRow("--compatible too long")
        << QStringList{"--compatible", QString(65, 'x')} << QByteArray() << 2
        << "--compatible: it is 65 characters long; " + allowed;
    QTest::newRow("a quote in --version")
        << QStringList{"--version", "1\"2"} << QByteArray() << 2
        << "--version: '\"' cannot stand in the manifest; " + allowed;
    QTest::newRow("a backslash in --compatible")
        << QStringList{"--compatible", "a\\b"} << QByteArray() << 2
        << "--compatible: '\\' cannot stand in the manifest; " + allowed;
    // é is outside ASCII, and the message names it by its code point.
    QTest::newRow("outside ASCII")
        << QStringList{"--version", QString::fromUtf8("v\u00e9")} << QByteArray() << 2
        << "--version: U+00E9 cannot stand in the manifest; " + allowed;
    // %1 is filled with the absolute folder path when the result is compared. Clashes exit with 1,
    // not 2.
    const QString clash =
        "with --manifest, %1/webimg.json would be stored as /webimg.json, the manifest's own "
        "name: rename it, or leave it out with --exclude '/webimg.json'\n";
    QTest::newRow("webimg.json in the folder")
        << QStringList{"--manifest"} << QByteArray("{}") << 1 << clash;
    QTest::newRow("the same, implied by --version")
        << QStringList{"--version", "1"} << QByteArray("{}") << 1 << clash;
    // Fifty copies make the file worth compressing; the message still names /webimg.json as the
    // clash.
    QTest::newRow("the same, stored compressed")
        << QStringList{"--manifest", "--gzip"} << QByteArray("{\"a\": 1}\n").repeated(50) << 1
        << clash;
    QTest::newRow("the same in the plan")
        << QStringList{"--manifest", "--dry-run"} << QByteArray("{}") << 1 << clash;
  }
  void refusals() {
    QFETCH(QStringList, options);
    QFETCH(QByteArray, ownJson);
    QFETCH(int, code);
    QFETCH(QString, err);
    TempTree tree;
    writeTree(tree);
    // An empty ownJson means the folder gets no webimg.json of its own.
    if (!ownJson.isEmpty()) tree.write("site/webimg.json", ownJson);
    const CommandResult r = pack(tree, options);
    // arg() is applied only when the message has a %1, since QString::arg on a string without a
    // placeholder gives a Qt warning.
    QCOMPARE(r.err, "webup pack: " + (err.contains("%1") ? err.arg(tree.absolute("site")) : err));
    QCOMPARE(r.code, code);
    QCOMPARE(r.out, QString());
    // The tree is new, so this shows that a refused pack creates no output at all.
    QVERIFY(!QFile::exists(tree.absolute("1.bin")));
  }

  // Without --manifest a folder's own webimg.json is packed as before, with a word on what a
  // device makes of it; left out as the note says, the manifest takes its place.
  void ownWebimgJson() {
    TempTree tree;
    writeTree(tree);
    tree.write("site/webimg.json", "{}");
    const CommandResult r = pack(tree, {});
    // The note goes to standard error while the exit code stays 0: the folder's own file is warned
    // about, not refused.
    QCOMPARE(r.err, "webup pack: note: " + tree.absolute("site/webimg.json") +
                        " is packed as it is, yet a device's kit reads that file as the image's "
                        "manifest and refuses the image unless it is one; rename it, or leave it "
                        "out with --exclude '/webimg.json' and pack with --manifest\n");
    QCOMPARE(r.code, 0);
    // Without a manifest, the folder's "{}" is stored under /webimg.json like any other file.
    QCOMPARE(contentOf(tree.absolute("1.bin")).toHex(),
             layoutImage(0x10000, kTree + QList<ImageFileBytes>{{"/webimg.json", "{}"}}).toHex());

    // The same tree packed again into the same 1.bin: excluding the folder's file frees the name,
    // the manifest is stored there, and no note is printed.
    const CommandResult left = pack(tree, kFields + QStringList{"--exclude", "/webimg.json"});
    QCOMPARE(left.err, QString());
    QCOMPARE(left.code, 0);
    QCOMPARE(
        contentOf(tree.absolute("1.bin")).toHex(),
        layoutImage(0x10000, kTree + QList<ImageFileBytes>{{"/webimg.json", kManifest}}).toHex());
  }

  // The plan holds the manifest as one row, and --max counts it as any file.
  void planned() {
    TempTree tree;
    writeTree(tree);
    // The exact length of the image with its manifest, in hex, used as --max so the image fills it
    // completely.
    const QString length = QString::number(
        layoutImage(0x10000, kTree + QList<ImageFileBytes>{{"/webimg.json", kManifest}}).size(),
        16);
    const CommandResult text = pack(tree, kFields + QStringList{"--dry-run"}, length);
    QCOMPARE(text.code, 0);
    // Each plan row has an 8-digit hex address, a right-aligned size and the name, in layout
    // order; the manifest's row shows kManifest's 403 bytes.
    QVERIFY2(text.out.startsWith("0001000D          5  /a\"b.txt\n"
                                 "0001001D         10  /index.htm\n"
                                 "00010032          4  /js/app.js\n"
                                 "00010043        403  /webimg.json\n\n"),
             qPrintable(text.out));
    // The names total counts the manifest's name as a fourth file.
    QVERIFY2(text.out.contains("names               44  (4 files)\n"), qPrintable(text.out));
    // Room left is 0 because --max equals the image length.
    QVERIFY2(text.out.contains("room left            0\n"), qPrintable(text.out));

    const CommandResult json = pack(tree, kFields + QStringList{"--dry-run", "--json"}, length);
    QCOMPARE(json.code, 0);
    // The JSON plan lists the same four entries, with the manifest last.
    const QJsonArray files = QJsonDocument::fromJson(json.out.toUtf8())["files"].toArray();
    QCOMPARE(files.size(), 4);
    QCOMPARE(files.last()["name"].toString(), QString("/webimg.json"));
    QCOMPARE(files.last()["size"].toInt(), kManifest.size());

    // One byte less than the image with its manifest: refused, for the plan and the pack.
    const QString under = QString::number(length.toUInt(nullptr, 16) - 1, 16);
    // The dry run applies --max exactly as a real pack does.
    QCOMPARE(pack(tree, kFields + QStringList{"--dry-run"}, under).code, 1);
    const CommandResult refused = pack(tree, kFields, under);
    QCOMPARE(refused.code, 1);
    // The refusal message lists the manifest's row among the files that do not fit.
    QVERIFY2(refused.err.contains("    403  /webimg.json\n"), qPrintable(refused.err));
    QVERIFY(!QFile::exists(tree.absolute("1.bin")));
  }
};

QTEST_GUILESS_MAIN(PackManifestTest)
#include "pack_manifest_test.moc"
