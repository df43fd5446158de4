// The kit's admission, as every device on the kit makes it before it switches to an image: the
// table of cases, against webimg_admit itself.
#include "webimg/webimg_admit.h"

#include <QTest>

#include "core/signing.h"
#include "support/admission_cases.h"

// Runs webimg_admit over each row of the shared admission table, then over a config left at zeros.
class WebimgAdmitTest : public QObject {
  Q_OBJECT
 private slots:
  void admitsInItsOrder_data() { admissionRows(); }
  void admitsInItsOrder() {
    const AdmissionRow row = admissionRow();
    const QByteArray held = row.heldKeys();
    webimg_admit_config config{};
    // A hook or string the row lacks is passed as null, not as an empty value.
    config.sha256 = row.sha256 ? sodiumSha256 : nullptr;
    config.compatible = row.compatible.isNull() ? nullptr : row.compatible.constData();
    config.require_manifest = row.required;
    // The held keys lie end to end in one byte array, read here as key_count keys of
    // WEBIMG_ED25519_KEY_SIZE bytes each.
    config.keys = reinterpret_cast<const uint8_t(*)[WEBIMG_ED25519_KEY_SIZE]>(held.constData());
    config.key_count = quint32(row.keys);
    config.ed25519_verify = sodiumEd25519Verify;
    config.start = kAdmissionStart;
    config.check_start = 1;
    webimg_admit_detail detail{};
    const webimg_admit_verdict verdict =
        webimg_admit(reinterpret_cast<const uint8_t *>(row.image.constData()),
                     quint32(row.image.size()), &config, &detail);
    QCOMPARE(int(verdict), row.verdict);
    // A negative file in the row means no file index is compared; for a bad manifest it also says
    // the manifest was absent.
    if (row.file >= 0) QCOMPARE(detail.manifest.file, quint32(row.file));
    if (row.verdict == WEBIMG_ADMIT_BAD_MANIFEST)
      QCOMPARE(detail.manifest.verdict == WEBIMG_MANIFEST_ABSENT, row.file < 0);
    if (!row.named.isNull()) {
      // The 16-byte key id is compared only when the row names one, and the manifest must then be
      // signed.
      QVERIFY(detail.signed_manifest);
      QCOMPARE(QByteArray(reinterpret_cast<const char *>(detail.signature.key_id), 16), row.named);
    }
  }

  // A config cleared to zeros takes any whole image, as before images carried a manifest.
  void aClearedConfigTakesAWholeImage() {
    const QByteArray image = layoutImage(0x20000, {{"/a", "b"}});
    webimg_admit_config config{};
    webimg_admit_detail detail{};
    QCOMPARE(int(webimg_admit(reinterpret_cast<const uint8_t *>(image.constData()),
                              quint32(image.size()), &config, &detail)),
             int(WEBIMG_ADMIT_OK));
    // The image was laid out at 0x20000 with one file, and detail reports both back.
    QCOMPARE(detail.check.start, 0x20000u);
    QCOMPARE(detail.check.files, 1u);
  }
};

QTEST_APPLESS_MAIN(WebimgAdmitTest)
#include "webimg_admit_test.moc"
