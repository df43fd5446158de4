// The kit's reading and check of an image's manifest: each way an image can differ from what
// its manifest lists, and the verdict, with the file it names.
#include "webimg/webimg_manifest.h"

#include <QCryptographicHash>
#include <QTest>
#include <cstring>

#include "support/manifest_image.h"

namespace {
// The second file's content begins with the gzip magic bytes 1f 8b 08 and holds a NUL. The
// explicit length of 10 keeps the bytes after that NUL, which a C-string constructor would drop.
const QList<ImageFileBytes> kFiles = {{"/index.htm", "<p>hello</p>"},
                                      {"/a.css.gz", QByteArray("\x1f\x8b\x08\0member", 10)}};

// Packs the files and the given manifest text into one image at start 0x10000.
QByteArray imageWith(const QList<ImageFileBytes> &files, const QByteArray &manifest) {
  return imageWithManifest(files, manifest, 0x10000);
}

// The manifest is built from the same files and the same start, so every check passes.
QByteArray good() { return imageWith(kFiles, manifestOf(kFiles, 0x10000)); }

// The first occurrence of `from` in the image, changed in place: the layout stays whole.
QByteArray changed(QByteArray image, const QByteArray &from, const QByteArray &to) {
  // Equal lengths keep every entry's address and size valid, so only the bytes and their hashes
  // change.
  Q_ASSERT(from.size() == to.size());
  return image.replace(image.indexOf(from), from.size(), to);
}

// The hash callback given to webimg_manifest_check: hashes length bytes and copies
// WEBIMG_SHA256_SIZE bytes of digest out.
void sha256(const uint8_t *bytes, uint32_t length, uint8_t digest[WEBIMG_SHA256_SIZE]) {
  const QByteArray hash = QCryptographicHash::hash(
      QByteArrayView(reinterpret_cast<const char *>(bytes), length), QCryptographicHash::Sha256);
  std::memcpy(digest, hash.constData(), WEBIMG_SHA256_SIZE);
}

const uint8_t *bytesOf(const QByteArray &image) {
  return reinterpret_cast<const uint8_t *>(image.constData());
}
}  // namespace

class WebimgManifestTest : public QObject {
  Q_OBJECT
 private slots:
  // The file column is the index the verdict names. 0 and 1 are the listed files, and 2 is the
  // manifest's own file, used when the fault lies in the manifest as a whole.
  void verdicts_data() {
    QTest::addColumn<QByteArray>("image");
    // A null array is passed as nullptr, which means the device has no compatible value to match.
    QTest::addColumn<QByteArray>("compatible");  // the device's own; null: it has none
    QTest::addColumn<int>("verdict");
    QTest::addColumn<quint32>("file");

    const QByteArray none;
    const QByteArray odd = QByteArray("/a\"b\\c\x01", 7);
    const QList<ImageFileBytes> oddFiles = {{odd, "x"}};
    QTest::newRow("good") << good() << none << int(WEBIMG_MANIFEST_OK) << 0u;
    QTest::newRow("good, for this device")
        << good() << QByteArray("acme-x1") << int(WEBIMG_MANIFEST_OK) << 0u;
    QTest::newRow("the manifest in the middle of the chain")
        << layoutImage(0x10000,
                       {kFiles[0], {"/webimg.json", manifestOf(kFiles, 0x10000)}, kFiles[1]})
        << none << int(WEBIMG_MANIFEST_OK) << 0u;
    // The manifest is still found when stored as "webimg.json" without its /.
    QTest::newRow("stored without its /")
        << layoutImage(0x10000,
                       {kFiles[0], kFiles[1], {"webimg.json", manifestOf(kFiles, 0x10000)}})
        << none << int(WEBIMG_MANIFEST_OK) << 0u;
    QTest::newRow("a name with escapes")
        << imageWith(oddFiles,
                     "{\"webimg\":1,\"start\":65536,\"version\":\"\",\"compatible\":"
                     "\"\",\"files\":[\n" +
                         manifestLine("/a\\\"b\\\\c\\u0001", 1, sha256Hex("x")) + "\n]}\n")
        << none << int(WEBIMG_MANIFEST_OK) << 0u;
    // chopped(3) drops the closing "]}\n" so the key and the 128-digit ed25519 fields can follow
    // the files array. The signature is accepted here because no signature is checked.
    QTest::newRow("signed, by a device that checks no signature")
        << imageWith(kFiles, manifestOf(kFiles, 0x10000).chopped(3) + "],\"key\":\"" +
                                 QByteArray(16, 'a') + "\",\"ed25519\":\"" + QByteArray(128, '0') +
                                 "\"}\n")
        << none << int(WEBIMG_MANIFEST_OK) << 0u;
    // One digit short: the signature is not verified, but its form still is, and the verdict names
    // the manifest.
    QTest::newRow("a signature cut short")
        << imageWith(kFiles, manifestOf(kFiles, 0x10000).chopped(3) + "],\"key\":\"" +
                                 QByteArray(16, 'a') + "\",\"ed25519\":\"" + QByteArray(127, '0') +
                                 "\"}\n")
        << none << int(WEBIMG_MANIFEST_BAD) << 2u;
    QTest::newRow("no manifest") << layoutImage(0x10000, kFiles) << none
                                 << int(WEBIMG_MANIFEST_ABSENT) << 0u;

    QTest::newRow("a byte of a page changed")
        << changed(good(), "hello", "hellO") << none << int(WEBIMG_MANIFEST_HASH) << 0u;
    QTest::newRow("a byte of the gzip member changed")
        << changed(good(), "member", "membeR") << none << int(WEBIMG_MANIFEST_HASH) << 1u;
    // The manifest lists only file 0, so the verdict names file 1, which the image has and the
    // manifest lacks.
    QTest::newRow("a file missing from the manifest")
        << imageWith(kFiles, manifestOf({kFiles[0]}, 0x10000)) << none << int(WEBIMG_MANIFEST_BAD)
        << 1u;
    QTest::newRow("a file listed that the image lacks")
        << imageWith({kFiles[0]}, manifestOf(kFiles, 0x10000)) << none << int(WEBIMG_MANIFEST_BAD)
        << 1u;
    // Lines are matched in chain order, so the mismatch shows at index 0.
    QTest::newRow("files listed out of order")
        << imageWith(kFiles, manifestOf({kFiles[1], kFiles[0]}, 0x10000)) << none
        << int(WEBIMG_MANIFEST_BAD) << 0u;
    QTest::newRow("a wrong size")
        << imageWith(kFiles,
                     manifestOf({kFiles[0], {kFiles[1].name, kFiles[1].content + 'x'}}, 0x10000))
        << none << int(WEBIMG_MANIFEST_BAD) << 1u;
    // The manifest's start differs from the image's, a fault of the manifest as a whole.
    QTest::newRow("another start")
        << imageWith(kFiles, manifestOf(kFiles, 0x20000)) << none << int(WEBIMG_MANIFEST_BAD) << 2u;
    QTest::newRow("another device's")
        << good() << QByteArray("acme-x2") << int(WEBIMG_MANIFEST_INCOMPATIBLE) << 2u;
    // The device's string extends the manifest's compatible value and is still refused: the match
    // is exact, not by prefix.
    QTest::newRow("a longer compatible")
        << good() << QByteArray("acme-x1b") << int(WEBIMG_MANIFEST_INCOMPATIBLE) << 2u;
    QTest::newRow("first line damaged") << changed(good(), "\"webimg\":1", "\"webimg\":2") << none
                                        << int(WEBIMG_MANIFEST_BAD) << 2u;
    // Hash digits must be lower case; capitals give BAD, not HASH.
    QTest::newRow("a hash digit in capitals")
        << imageWith(kFiles, manifestOf(kFiles, 0x10000)
                                 .replace(sha256Hex(kFiles[0].content),
                                          sha256Hex(kFiles[0].content).toUpper()))
        << none << int(WEBIMG_MANIFEST_BAD) << 0u;
    QTest::newRow("an escape not in the one form")
        << imageWith({{"/A", "x"}},
                     "{\"webimg\":1,\"start\":65536,\"version\":\"\",\"compatible\":"
                     "\"\",\"files\":[\n" +
                         manifestLine("/\\u0041", 1, sha256Hex("x")) + "\n]}\n")
        << none << int(WEBIMG_MANIFEST_BAD) << 0u;
    // The added space falls between file 0's line and file 1's, and the verdict names 1.
    QTest::newRow("spacing the form does not have")
        << imageWith(kFiles, manifestOf(kFiles, 0x10000).replace(",\n{", ", \n{")) << none
        << int(WEBIMG_MANIFEST_BAD) << 1u;
    // Cutting the final newline, or adding one after it, breaks the exact form; the manifest is
    // named.
    QTest::newRow("cut before its end") << imageWith(kFiles, manifestOf(kFiles, 0x10000).chopped(1))
                                        << none << int(WEBIMG_MANIFEST_BAD) << 2u;
    QTest::newRow("bytes after its end") << imageWith(kFiles, manifestOf(kFiles, 0x10000) + "\n")
                                         << none << int(WEBIMG_MANIFEST_BAD) << 2u;
    // 65 bytes is over the version limit; "1.4.2" is the version manifestOf writes.
    QTest::newRow("a version too long")
        << imageWith(kFiles, manifestOf(kFiles, 0x10000).replace("1.4.2", QByteArray(65, '1')))
        << none << int(WEBIMG_MANIFEST_BAD) << 2u;
  }
  void verdicts() {
    QFETCH(QByteArray, image);
    QFETCH(QByteArray, compatible);
    QFETCH(int, verdict);
    QFETCH(quint32, file);
    const webimg_manifest_result result =
        webimg_manifest_check(bytesOf(image), quint32(image.size()),
                              compatible.isNull() ? nullptr : compatible.constData(), sha256);
    QCOMPARE(int(result.verdict), verdict);
    // OK and ABSENT name no file, so the index is compared only for the other verdicts.
    if (result.verdict != WEBIMG_MANIFEST_OK && result.verdict != WEBIMG_MANIFEST_ABSENT)
      QCOMPARE(result.file, file);
  }

  // Without a hash function the device checks the rest: the form, the files, compatible.
  void withoutHashFunction() {
    // The same changed page that gives HASH above passes when no hash function is given.
    const QByteArray image = changed(good(), "hello", "hellO");
    QCOMPARE(
        int(webimg_manifest_check(bytesOf(image), quint32(image.size()), nullptr, nullptr).verdict),
        int(WEBIMG_MANIFEST_OK));
  }

  void readsFirstLineAndHashes() {
    const QByteArray image = good();
    webimg_manifest manifest{};
    // webimg_manifest_find returns 1 when found, 0 when absent (below) and -1 when damaged.
    QCOMPARE(webimg_manifest_find(bytesOf(image), quint32(image.size()), &manifest), 1);
    // The manifest is the third file in the chain, index 2.
    QCOMPARE(manifest.file, 2u);
    QCOMPARE(manifest.start, 0x10000u);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(manifest.version),
                        qsizetype(manifest.version_length)),
             QByteArray("1.4.2"));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(manifest.compatible),
                        qsizetype(manifest.compatible_length)),
             QByteArray("acme-x1"));

    const uint8_t *hex = nullptr;
    // Looks up a listed name and sets hex to its 64 hex digits inside the manifest.
    QVERIFY(webimg_manifest_hash(&manifest, bytesOf(kFiles[1].name), quint32(kFiles[1].name.size()),
                                 &hex));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(hex), 64), sha256Hex(kFiles[1].content));
    // A prefix of a listed name is not a match.
    QVERIFY(!webimg_manifest_hash(&manifest, bytesOf("/index.ht"), 9, &hex));

    // Renaming the "start" key keeps the length but breaks the form, so find returns -1.
    const QByteArray damaged = changed(image, "\"start\"", "\"Start\"");
    QCOMPARE(webimg_manifest_find(bytesOf(damaged), quint32(damaged.size()), &manifest), -1);
    const QByteArray without = layoutImage(0x10000, kFiles);
    QCOMPARE(webimg_manifest_find(bytesOf(without), quint32(without.size()), &manifest), 0);
  }
};

QTEST_APPLESS_MAIN(WebimgManifestTest)
#include "webimg_manifest_test.moc"
