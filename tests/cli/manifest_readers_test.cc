// What list, verify and diff say of an image's manifest: its version and compatible string, and
// a manifest that does not match the files, with the images built apart from webup's writer.
#include <QFile>
#include <QTest>

#include "support/manifest_image.h"
#include "support/run_command.h"
#include "support/temp_tree.h"

namespace {
// Two files, laid out at 0x100 in every image of this test.
const QList<ImageFileBytes> kFiles = {{"/index.htm", "0123456789"}, {"/js/app.js", "abcdefg"}};
// kFiles' manifest at 100, with /index.htm's content as it was before one byte changed.
QByteArray staleImage() {
  // Each reader reports kStale for this image, since its manifest lists a hash the stored
  // /index.htm does not have.
  return imageWithManifest(
      kFiles, manifestOf({{"/index.htm", "0123456788"}, {"/js/app.js", "abcdefg"}}, 0x100), 0x100);
}
// Here list gives null for the format, version and compatible and reports the problem at byte 11.
QByteArray unreadableImage() { return imageWithManifest(kFiles, "{\"webimg\":2}\n", 0x100); }

// The JSON problem carries kStale alone; the text forms add kRefused after it.
const QString kStale = "/index.htm: its bytes do not have the SHA-256 the manifest lists";
const QString kRefused = "; a device that checks the manifest refuses this image";

// Writes kFiles under site/ so verify has a folder holding the image's files; the names are read
// as Latin-1.
void writeFolder(TempTree &tree) {
  for (const ImageFileBytes &file : kFiles)
    tree.write("site" + QString::fromLatin1(file.name), file.content);
}
}  // namespace

class ManifestReadersTest : public QObject {
  Q_OBJECT
 private slots:
  void list_data() {
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QString>("err");   // before the summary line
    QTest::addColumn<QString>("json");  // its "manifest"
    // manifestImage with no third argument gives version 1.4.2 and compatible acme-x1, as the
    // expected lines show.
    QTest::newRow("version and compatible")
        << manifestImage(kFiles, 0x100)
        << "webup list: manifest: version 1.4.2, compatible acme-x1\nwebup list: not signed\n"
        << "{\"format\": 1, \"version\": \"1.4.2\", \"compatible\": \"acme-x1\", \"files\": 2, "
           "\"signed\": null, \"problem\": null}";
    // An empty version or compatible reads as "not given" in text but as an empty string in JSON.
    QTest::newRow("neither given")
        << manifestImage(kFiles, 0x100, {"", ""})
        << "webup list: manifest: version not given, compatible not given\nwebup list: not signed\n"
        << "{\"format\": 1, \"version\": \"\", \"compatible\": \"\", \"files\": 2, \"signed\": "
           "null, \"problem\": null}";
    // The image still lists: the note goes to stderr after the manifest lines, and the JSON
    // problem holds kStale without kRefused.
    QTest::newRow("a file's byte changed since") << staleImage()
                                                 << "webup list: manifest: version 1.4.2, "
                                                    "compatible acme-x1\nwebup list: not "
                                                    "signed\nwebup list: note: " +
                                                        kStale + kRefused + "\n"
                                                 << "{\"format\": 1, \"version\": \"1.4.2\", "
                                                    "\"compatible\": \"acme-x1\", \"files\": 2, "
                                                    "\"signed\": null, \"problem\": \"" +
                                                        kStale + "\"}";
    const QString unreadable =
        "the manifest /webimg.json is not in its form, or not for this image (at byte 11)";
    // When the manifest does not read, no manifest line comes before the note, and format, version
    // and compatible are null while files is still 2.
    QTest::newRow("a manifest that does not read")
        << unreadableImage() << "webup list: note: " + unreadable + kRefused + "\n"
        << "{\"format\": null, \"version\": null, \"compatible\": null, \"files\": 2, "
           "\"signed\": null, \"problem\": \"" +
               unreadable + "\"}";
  }
  // The image is whole whatever its manifest says: the exit is 0, the rows are the rows.
  void list() {
    QFETCH(QByteArray, image);
    QFETCH(QString, err);
    QFETCH(QString, json);
    TempTree tree;
    const QString path = tree.write("1.bin", image);
    const CommandResult text = runCommandInProcess({"list", path});
    // The manifest is a file of the image, so the summary counts 3 files and gives the whole
    // image's size.
    QCOMPARE(text.err, err + "webup list: " + path + " holds 3 files in " +
                           QString::number(image.size()) + " bytes, laid out for 00000100\n");
    QCOMPARE(text.code, 0);
    // Three rows, the last of them /webimg.json.
    QCOMPARE(text.out.count('\n'), 3);
    QVERIFY2(text.out.endsWith("  /webimg.json\n"), qPrintable(text.out));

    const CommandResult asJson = runCommandInProcess({"list", path, "--json"});
    QCOMPARE(asJson.code, 0);
    // The note alone: the version and the signer are in the JSON.
    QCOMPARE(asJson.err, err.startsWith("webup list: manifest:") ? err.section('\n', 2) : err);
    QVERIFY2(asJson.out.endsWith("], \"manifest\": " + json + "}\n"), qPrintable(asJson.out));
  }

  void verify_data() {
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QByteArray>("ownJson");  // the folder's webimg.json, when it holds one
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("out");  // after the version line; @ the folder
    // The count of 2 leaves the manifest out, since the folder holds no webimg.json.
    QTest::newRow("the manifest lists the files")
        << manifestImage(kFiles, 0x100) << QByteArray() << 0
        << "@/1.bin matches @/site: 2 files, and a "
           "manifest that lists them\n";
    // A stale manifest makes verify exit 1 and report /webimg.json as differing, with the
    // manifest's reason.
    QTest::newRow("it lists other bytes") << staleImage() << QByteArray() << 1
                                          << "differs  /webimg.json: " + kStale + kRefused + "\n";
    // When the folder holds its own webimg.json, it is compared byte for byte like any other file,
    // and the count becomes 3.
    QTest::newRow("the folder's own webimg.json, the same bytes")
        << manifestImage(kFiles, 0x100) << manifestOf(kFiles, 0x100) << 0
        << "@/1.bin matches @/site: 3 files\n";
    // Only the prefix up to "(" is checked, so the text after the first differing offset is left
    // open.
    QTest::newRow("the folder's own, other bytes")
        << manifestImage(kFiles, 0x100) << QByteArray("{}") << 1
        << "differs  /webimg.json: first difference at offset 1 (";
  }
  void verify() {
    QFETCH(QByteArray, image);
    QFETCH(QByteArray, ownJson);
    QFETCH(int, code);
    QFETCH(QString, out);
    TempTree tree;
    writeFolder(tree);
    // Only rows that give ownJson write site/webimg.json.
    if (!ownJson.isEmpty()) tree.write("site/webimg.json", ownJson);
    const QString path = tree.write("1.bin", image);
    const CommandResult r = runCommandInProcess({"verify", path, tree.absolute("site")});
    QCOMPARE(r.code, code);
    // Every row's output begins with the manifest line; replace turns each @ in out into the
    // tree's path.
    const QString said =
        "manifest: version 1.4.2, compatible acme-x1\n" + out.replace("@", tree.path());
    QVERIFY2(r.out.startsWith(said), qPrintable(r.out));
  }

  // An image without one reads as it always has: no manifest line, no "manifest" key.
  void listWithoutManifest() {
    TempTree tree;
    const QString path = tree.write("1.bin", layoutImage(0x100, kFiles));
    const CommandResult text = runCommandInProcess({"list", path});
    // stderr holds the summary alone, with no manifest or not-signed line before it.
    QCOMPARE(text.err,
             "webup list: " + path + " holds 2 files in 84 bytes, laid out for 00000100\n");
    const CommandResult asJson = runCommandInProcess({"list", path, "--json"});
    // The JSON ends after the files array, with no manifest key.
    QVERIFY2(asJson.out.endsWith("\"size\": 7}]}\n"), qPrintable(asJson.out));
  }

  void verifyWithoutManifest() {
    TempTree tree;
    writeFolder(tree);
    const QString path = tree.write("1.bin", layoutImage(0x100, kFiles));
    const CommandResult r = runCommandInProcess({"verify", path, tree.absolute("site")});
    QCOMPARE(r.code, 0);
    // No manifest line comes before the match line, and the count leaves out nothing.
    QCOMPARE(r.out, path + " matches " + tree.absolute("site") + ": 2 files\n");
  }

  void diff_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("firstLines");
    QTest::addColumn<QString>("json");  // "before" and "after" from "version" on
    // These two images differ only in the manifest's version, so /webimg.json is changed and diff
    // exits 1.
    const QByteArray v141 = manifestImage(kFiles, 0x100, {"1.4.1", "acme-x1"});
    const QByteArray v142 = manifestImage(kFiles, 0x100);
    QTest::newRow("a new version")
        << v141 << v142 << 1 << "version: 1.4.1 -> 1.4.2\nchanged  /webimg.json: "
        << "\"version\": \"1.4.1\", \"compatible\": \"acme-x1\"}|"
           "\"version\": \"1.4.2\", \"compatible\": \"acme-x1\"}";
    QTest::newRow("for another device")
        << v142 << manifestImage(kFiles, 0x100, {"1.4.2", "acme-x2"}) << 1
        << "version: 1.4.2\ncompatible: acme-x1 -> acme-x2\nchanged  /webimg.json: "
        << "\"version\": \"1.4.2\", \"compatible\": \"acme-x1\"}|"
           "\"version\": \"1.4.2\", \"compatible\": \"acme-x2\"}";
    // With no manifest before, the text says "no manifest" and the JSON gives null for both
    // fields, and /webimg.json shows as added.
    QTest::newRow("a manifest added")
        << layoutImage(0x100, kFiles) << v142 << 1
        << "version: no manifest -> 1.4.2\ncompatible: no manifest -> acme-x1\nadded    "
           "/webimg.json ("
        << "\"version\": null, \"compatible\": null}|"
           "\"version\": \"1.4.2\", \"compatible\": \"acme-x1\"}";
    // Identical images exit 0; the summary counts the manifest among 3 files and gives the version
    // once.
    QTest::newRow("the same") << v142 << v142 << 0
                              << "@/a.bin and @/b.bin hold the same 3 files; version: 1.4.2; "
                                 "image: "
                              << "\"version\": \"1.4.2\", \"compatible\": \"acme-x1\"}|"
                                 "\"version\": \"1.4.2\", \"compatible\": \"acme-x1\"}";
    // With no manifest on either side the summary gives no version, and the json column checks
    // "room": null on each side instead.
    QTest::newRow("neither holds one") << layoutImage(0x100, kFiles) << layoutImage(0x100, kFiles)
                                       << 0 << "@/a.bin and @/b.bin hold the same 2 files; image: "
                                       << "\"room\": null}|\"room\": null}";
  }
  void diff() {
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(int, code);
    QFETCH(QString, firstLines);
    QFETCH(QString, json);
    TempTree tree;
    const QString a = tree.write("a.bin", before), b = tree.write("b.bin", after);
    const CommandResult text = runCommandInProcess({"diff", a, b});
    QCOMPARE(text.code, code);
    // firstLines is checked as a prefix; each @ in it becomes the tree's path for the rows that
    // name both files.
    QVERIFY2(text.out.startsWith(firstLines.replace("@", tree.path())), qPrintable(text.out));
    const CommandResult asJson = runCommandInProcess({"diff", a, b, "--json"});
    QCOMPARE(asJson.code, code);
    // json splits at | into the before and after parts; each must appear somewhere in the output,
    // and their order is not checked.
    for (const QString &side : json.split('|'))
      QVERIFY2(asJson.out.contains(side), qPrintable(side + " in " + asJson.out));
  }
};

QTEST_GUILESS_MAIN(ManifestReadersTest)
#include "manifest_readers_test.moc"
