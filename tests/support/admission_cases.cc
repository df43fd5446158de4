/*
 * Builds one data-driven table of admission cases: admissionRows declares the columns and adds one
 * row per case, and admissionRow reads the current row back into an AdmissionRow. Each row pairs
 * an image, built by the support helpers from two small files, with what the device holds: its
 * compatible string, whether a manifest is required, how many keys it has, and whether it gets a
 * SHA-256. The row also gives the expected verdict, file index and key id. Signing keys are made
 * once per process, so the keys that sign images and the keys from admissionKeys are the same
 * pairs. admissionRow only works inside a test function whose _data() called admissionRows.
 */
#include "support/admission_cases.h"

#include <QTemporaryDir>
#include <QTest>

#include "support/manifest_image.h"
#include "webimg/webimg_admit.h"

namespace {
// Two files and their manifest, the last block short.
const QList<ImageFileBytes> kFiles = {{"/index.htm", "<p>hello</p>" + QByteArray(700, ' ')},
                                      {"/app.js", QByteArray(300, 'j')}};

// The unsigned baseline. Its manifest matches the device string "acme-x1", since the row "good,
// for this device" expects WEBIMG_ADMIT_OK.
QByteArray good() { return manifestImage(kFiles, kAdmissionStart); }

// The first occurrence of `from` in the image, changed in place: the layout stays whole.
QByteArray changed(QByteArray image, const QByteArray &from, const QByteArray &to) {
  // Equal sizes keep every later offset where it was, so only the bytes being tested differ. The
  // check is a Q_ASSERT, so release builds skip it.
  Q_ASSERT(from.size() == to.size() && image.contains(from));
  return image.replace(image.indexOf(from), from.size(), to);
}

// Three key pairs are written as files into one temporary folder, and key() reads a secret key
// back from its file on each call.
struct Signers {
  Signers() {
    for (const char *name : {"own", "second", "stranger"}) makeKeyPair(dir.filePath(name));
  }
  SecretKey key(const char *name) const { return readSecretKey(dir.filePath(name)); }
  // The folder lives as long as the Signers does, which is the process's lifetime through the
  // static below, so the key files stay readable.
  QTemporaryDir dir;
};

const Signers &signers() {
  // Made on the first call only, so every row and admissionKeys draw on the same three pairs.
  // "stranger" is never among the held keys.
  static const Signers made;
  return made;
}
}  // namespace

// The order matters: a row's keys column takes the first n, so 1 holds only "own" and 2 holds
// "own" and "second".
const QList<PublicKey> &admissionKeys() {
  static const QList<PublicKey> keys = {signers().key("own").publicKey(),
                                        signers().key("second").publicKey()};
  return keys;
}

// Every row's << chain must follow this column order, and admissionRow fetches by these same
// names.
void admissionRows() {
  QTest::addColumn<QByteArray>("image");
  QTest::addColumn<QByteArray>("compatible");
  QTest::addColumn<bool>("required");
  QTest::addColumn<int>("keys");
  QTest::addColumn<bool>("sha256");
  QTest::addColumn<int>("verdict");
  QTest::addColumn<int>("file");
  QTest::addColumn<QByteArray>("named");

  const QByteArray none, own = "acme-x1";
  // File indices follow kFiles' order. Rows that fault the manifest itself expect 2, one past the
  // last file, and -1 means no file is named.
  const int ok = WEBIMG_ADMIT_OK, badManifest = WEBIMG_ADMIT_BAD_MANIFEST, noFile = -1;
  // Returns the QTestData reference so that each row can chain its << values.
  const auto row = [](const char *name) -> QTestData & { return QTest::newRow(name); };

  // The layout, first.
  row("laid out for another address") << layoutImage(0x20000, kFiles) << none << false << 0 << true
                                      << int(WEBIMG_ADMIT_BAD_IMAGE) << noFile << none;

  // The manifest and compatible.
  row("good, for this device") << good() << own << true << 0 << true << ok << noFile << none;
  // A null compatible string, with no manifest required, still admits the image.
  row("good, on a device with no compatible string")
      << good() << none << false << 0 << true << ok << noFile << none;
  // Changes a byte inside /index.htm only, so file 0's hash no longer matches.
  row("a byte of a page changed") << changed(good(), "hello", "hellO") << own << false << 0 << true
                                  << int(WEBIMG_ADMIT_BAD_HASH) << 0 << none;
  // The image holds both files but the manifest lists only /index.htm, so file 1 is named.
  row("a file missing from the manifest")
      << imageWithManifest(kFiles, manifestOf({kFiles[0]}, kAdmissionStart), kAdmissionStart) << own
      << false << 0 << true << badManifest << 1 << none;
  // Here the reverse: the manifest lists both files but the image carries only the first.
  row("a file listed that the image lacks")
      << imageWithManifest({kFiles[0]}, manifestOf(kFiles, kAdmissionStart), kAdmissionStart) << own
      << false << 0 << true << badManifest << 1 << none;
  // The manifest declares /app.js one byte longer (301 against the 300 stored).
  row("a wrong size") << imageWithManifest(
                             kFiles,
                             manifestOf({kFiles[0], {"/app.js", kFiles[1].content + ' '}},
                                        kAdmissionStart),
                             kAdmissionStart)
                      << own << false << 0 << true << badManifest << 1 << none;
  // The manifest carries compatible "acme-x2", while this device holds "acme-x1".
  row("for another product") << manifestImage(kFiles, kAdmissionStart, {"1.4.2", "acme-x2"}) << own
                             << false << 0 << true << int(WEBIMG_ADMIT_INCOMPATIBLE) << 2 << none;
  // One bracket is swapped at the same length, so the layout holds but the manifest's text is
  // malformed.
  row("a damaged manifest") << changed(good(), "\"files\":[", "\"files\":{") << own << false << 0
                            << true << badManifest << 2 << none;
  // No manifest in the image, yet the device requires one.
  row("a required manifest missing") << layoutImage(kAdmissionStart, kFiles) << own << true << 0
                                     << true << badManifest << noFile << none;
  row("none, and none required") << layoutImage(kAdmissionStart, kFiles) << own << false << 0
                                 << true << ok << noFile << none;

  // The signature, with keys.
  const SecretKey owner = signers().key("own"), second = signers().key("second"),
                  stranger = signers().key("stranger");
  // Signed by the key that admissionKeys lists first.
  const QByteArray byOwn = signedManifestImage(kFiles, kAdmissionStart, owner);
  // The key id the bad-signature and manifest-place rows expect to see named.
  const QByteArray ownId = keyId(owner.publicKey());
  QByteArray flipped = byOwn;
  // `"ed25519":"` is 11 characters long, so digit is the first character of the signature's value.
  const qsizetype digit = flipped.indexOf("\"ed25519\":\"") + 11;
  // A '0' becomes '1' and anything else becomes '0', so the character always differs and stays a
  // hex digit.
  flipped[digit] = flipped[digit] == '0' ? '1' : '0';
  // The last three bytes are dropped so that a signature line can follow the body.
  const QByteArray body = manifestOf(kFiles, kAdmissionStart).chopped(3);
  QByteArray shortLine = signatureLine(body, owner);
  // One character short, the row expects a bad manifest (file 2) rather than a bad signature.
  shortLine.remove(shortLine.size() - 4, 1);  // its last hex digit
  const QByteArray signedLine = body + signatureLine(body, owner);
  // The very manifest pack signed, first in the chain or stored without its "/": its bytes, and
  // so its signature, are the same.
  QList<ImageFileBytes> manifestFirst = {{"/webimg.json", signedLine}};
  // The signed manifest comes first, with both files after it.
  manifestFirst += kFiles;
  QList<ImageFileBytes> unrooted = kFiles;
  // The signed manifest is placed last, but under a path with no leading "/".
  unrooted.append({"webimg.json", signedLine});
  // A filler byte is in no file: the manifest does not list it, and no signature covers it.
  QByteArray filler = byOwn;
  // The offset is 3 * 20 + 1 = 61 bytes back from the image's end, which this row expects to lie
  // outside every file.
  const qsizetype fillerAt = filler.size() - 3 * 20 - 1;
  // Toggling between '\0' and '\x01' always changes the byte.
  filler[fillerAt] = filler[fillerAt] == '\0' ? '\x01' : '\0';

  row("signed by the device's key") << byOwn << none << false << 1 << true << ok << noFile << none;
  row("two keys, signed by the second") << signedManifestImage(kFiles, kAdmissionStart, second)
                                        << none << false << 2 << true << ok << noFile << none;
  // The signing key is one the device does not hold, so its key id is the one named.
  row("by another key") << signedManifestImage(kFiles, kAdmissionStart, stranger) << none << false
                        << 2 << true << int(WEBIMG_ADMIT_OTHER_KEY) << noFile
                        << keyId(stranger.publicKey());
  row("unsigned") << good() << none << false << 1 << true << int(WEBIMG_ADMIT_UNSIGNED) << noFile
                  << none;
  // With keys held, a missing manifest reads as unsigned, not as a bad manifest.
  row("no manifest") << layoutImage(kAdmissionStart, kFiles) << none << false << 1 << true
                     << int(WEBIMG_ADMIT_UNSIGNED) << noFile << none;
  row("a byte of a file changed after signing")
      << changed(byOwn, "hello", "hellO") << none << false << 1 << true
      << int(WEBIMG_ADMIT_BAD_HASH) << 0 << none;
  // The file hashes still match, so only the signature catches this change.
  row("a byte of the manifest changed after signing")
      << changed(byOwn, "1.4.2", "1.4.3") << none << false << 1 << true
      << int(WEBIMG_ADMIT_BAD_SIGNATURE) << noFile << ownId;
  row("a digit of the signature changed") << flipped << none << false << 1 << true
                                          << int(WEBIMG_ADMIT_BAD_SIGNATURE) << noFile << ownId;
  row("the signature cut short") << imageWithManifest(kFiles, body + shortLine, kAdmissionStart)
                                 << none << false << 1 << true << badManifest << 2 << none;
  // With no keys held, the signature is not checked at all.
  row("no keys: a signed image as any other")
      << byOwn << none << false << 0 << true << ok << noFile << none;
  // A SHA-256 is missing, so even a valid signature is refused.
  row("keys without a SHA-256, which binds no file")
      << byOwn << none << false << 1 << false << int(WEBIMG_ADMIT_BAD_SIGNATURE) << noFile << ownId;
  // With keys held, the signed manifest must sit in its own place in the chain.
  row("a signed manifest moved to the front of the chain")
      << layoutImage(kAdmissionStart, manifestFirst) << none << false << 1 << true
      << int(WEBIMG_ADMIT_MANIFEST_PLACE) << noFile << ownId;
  row("a signed manifest stored without its /")
      << layoutImage(kAdmissionStart, unrooted) << none << false << 1 << true
      << int(WEBIMG_ADMIT_MANIFEST_PLACE) << noFile << ownId;
  // The same image as above, with no keys held, is admitted.
  row("without keys, a manifest anywhere is checked as before")
      << layoutImage(kAdmissionStart, manifestFirst) << none << false << 0 << true << ok << noFile
      << none;
  // Admitted: the changed byte belongs to no file and is covered by no signature.
  row("a filler byte changed after signing")
      << filler << none << false << 1 << true << ok << noFile << none;
}

// For example, keys 2 gives own's bytes followed by second's. keys 0 gives an empty array, and mid
// caps n at the two keys listed.
QByteArray AdmissionRow::heldKeys() const {
  QByteArray held;
  for (const PublicKey &key : admissionKeys().mid(0, keys)) held += key.bytes;
  return held;
}

// QFETCH reads the current row by the names that admissionRows declared.
AdmissionRow admissionRow() {
  AdmissionRow row;
  QFETCH(QByteArray, image);
  QFETCH(QByteArray, compatible);
  QFETCH(bool, required);
  QFETCH(int, keys);
  QFETCH(bool, sha256);
  QFETCH(int, verdict);
  QFETCH(int, file);
  QFETCH(QByteArray, named);
  row.image = image;
  row.compatible = compatible;
  row.required = required;
  row.keys = keys;
  row.sha256 = sha256;
  row.verdict = verdict;
  row.file = file;
  row.named = named;
  return row;
}
