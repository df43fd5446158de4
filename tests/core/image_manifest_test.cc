// What webup says of an image's manifest, by the kit's own check: the words of each refusal a
// device would make, naming the file, and what the first line states.
#include "core/image_manifest.h"

#include <QTest>

#include "core/device_verdict.h"
#include "support/manifest_image.h"

namespace {
const QList<ImageFileBytes> kFiles = {{"/index.htm", "<p>hello</p>"}, {"/a.css", "p{}"}};

// Pairs the raw bytes with their parsed layout, the form manifestProblem and imageManifest take.
ImageFile read(const QByteArray &bytes) { return {bytes, readImage(bytes)}; }

QByteArray changed(QByteArray image, const QByteArray &from, const QByteArray &to) {
  // Replaces only the first occurrence of from; with equal lengths one file's bytes change while
  // the layout stays the same.
  return image.replace(image.indexOf(from), from.size(), to);
}
}  // namespace

class ImageManifestTest : public QObject {
  Q_OBJECT
 private slots:
  void problems_data() {
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QByteArray>("compatible");  // the device's own; null: none
    QTest::addColumn<QString>("problem");        // empty: it passes

    // Built for start 0x10000; most rows below pass this image with a different device name, or a
    // variant of it.
    const QByteArray good = manifestImage(kFiles, 0x10000);
    const QByteArray none;
    QTest::newRow("good") << good << none << QString();
    QTest::newRow("good, for this device") << good << QByteArray("acme-x1") << QString();
    // Without a manifest there is nothing to check, even when the device names itself.
    QTest::newRow("no manifest") << layoutImage(0x10000, kFiles) << QByteArray("acme-x1")
                                 << QString();
    QTest::newRow("a byte of a page changed")
        << changed(good, "hello", "hellO") << none
        << "/index.htm: its bytes do not have the SHA-256 the manifest lists";
    // The manifest is made from the first file only, while the image holds both.
    QTest::newRow("a file the manifest does not list")
        << imageWithManifest(kFiles, manifestOf({kFiles[0]}, 0x10000), 0x10000) << none
        << "/a.css: the manifest does not list it as the image holds it";
    // The manifest states start 0x20000 for an image laid out at 0x10000.
    QTest::newRow("another start")
        << imageWithManifest(kFiles, manifestOf(kFiles, 0x20000), 0x10000) << none
        << "the manifest /webimg.json is not in its form, or not for this image (at byte 0)";
    QTest::newRow("another device's")
        << good << QByteArray("acme-x2") << "the image is for 'acme-x1', not 'acme-x2'";
    QTest::newRow("naming no device")
        << manifestImage(kFiles, 0x10000, {"1.0", ""}) << QByteArray("acme-x2")
        << "the image names no device, and this one is 'acme-x2'";
  }
  void problems() {
    QFETCH(QByteArray, image);
    QFETCH(QByteArray, compatible);
    QFETCH(QString, problem);
    // A null compatible stands for a device that gives no name, and is passed as nullopt.
    const std::optional<QString> found =
        manifestProblem(read(image), NameEncoding::Utf8,
                        compatible.isNull() ? std::nullopt : std::optional(compatible));
    // No problem reads as an empty string, which the passing rows expect.
    QCOMPARE(found.value_or(QString()), problem);
  }

  void readsTheFirstLine() {
    const std::optional<ImageManifest> manifest =
        imageManifest(read(manifestImage(kFiles, 0x10000, {"2.0.1", "acme-x1"})));
    QVERIFY(manifest && manifest->readable);
    // The manifest is file 2, one past the last index of kFiles.
    QCOMPARE(manifest->file, 2);
    QCOMPARE(manifest->start, 0x10000u);
    QCOMPARE(manifest->version, QByteArray("2.0.1"));
    QCOMPARE(manifest->compatible, QByteArray("acme-x1"));
    // An image without a manifest gives no ImageManifest at all.
    QVERIFY(!imageManifest(read(layoutImage(0x10000, kFiles))));
  }
};

// Runs without creating a QCoreApplication, so nothing here may rely on one.
QTEST_APPLESS_MAIN(ImageManifestTest)
#include "image_manifest_test.moc"
