// What webup says a device finds of an image: the kit's admission table, against core's
// deviceVerdict, which the emulator, list, verify, upgrade and serve ask.
#include "core/device_verdict.h"

#include <QTemporaryDir>
#include <QTest>

#include "support/admission_cases.h"
#include "support/manifest_image.h"

class DeviceVerdictTest : public QObject {
  Q_OBJECT
 private slots:
  void asTheKitAdmits_data() { admissionRows(); }
  void asTheKitAdmits() {
    const AdmissionRow row = admissionRow();
    if (!row.sha256) QSKIP("the host always gives the kit its SHA-256");
    DeviceRules rules;
    rules.start = kAdmissionStart;
    if (!row.compatible.isNull()) rules.compatible = row.compatible;
    rules.requireManifest = row.required;
    rules.keys = admissionKeys().mid(0, row.keys);
    const DeviceVerdict found = deviceVerdict({row.image, readImage(row.image)}, rules);
    QCOMPARE(int(found.verdict), row.verdict);
    if (row.file >= 0) QCOMPARE(found.detail.manifest.file, quint32(row.file));
    if (!row.named.isNull()) QCOMPARE(found.keyId, row.named);
    // A signer is known only when keys were held and the image passed them.
    QCOMPARE(found.signerChecked(), found.taken() && row.keys > 0 && !found.keyId.isEmpty());
  }

  // The id a signature names is read whether or not keys are held: a claim, never checked.
  void aSignerWithoutKeysIsOnlyClaimed() {
    QTemporaryDir dir;
    makeKeyPair(dir.filePath("k"));
    const SecretKey key = readSecretKey(dir.filePath("k"));
    const QByteArray image = signedManifestImage({{"/a.htm", "a"}}, 0x10000, key);
    const DeviceVerdict found = deviceVerdict({image, readImage(image)});
    QVERIFY(found.taken());
    QCOMPARE(found.keyId, keyId(key.publicKey()));
    QVERIFY(!found.signerChecked());
  }
};

QTEST_GUILESS_MAIN(DeviceVerdictTest)
#include "device_verdict_test.moc"
