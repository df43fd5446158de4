// Keys and signed manifests: a key pair made once and never overwritten, a private key refused
// when others may read it, and what a device holding some keys finds of a signed image (the
// kit's rule, with libsodium's crypto).
#include "core/signing.h"

#include <sys/stat.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "core/errors.h"
#include "core/image_reader.h"
#include "support/manifest_image.h"

namespace {
// Every image in the rows is built over the same two files, so only the signing differs between
// them.
const QList<ImageFileBytes> kFiles = {{"/index.htm", "<p>hello</p>"}, {"/a.css", "p{}"}};

QByteArray signedImage(const SecretKey &key) { return signedManifestImage(kFiles, 0x10000, key); }

ImageFile read(const QByteArray &bytes) { return {bytes, readImage(bytes)}; }

QByteArray contents(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns the permission bits as octal text, so an owner-only file reads "600".
QString mode(const QString &path) {
  struct stat st {};
  ::stat(QFile::encodeName(path).constData(), &st);
  return QString::number(st.st_mode & 0777, 8);
}
}  // namespace

class SigningTest : public QObject {
  Q_OBJECT
 private slots:
  void makesAPairOnce() {
    QTemporaryDir dir;
    const QString path = dir.filePath("line3");
    // makeKeyPair writes the private key at path and a public key beside it at path + ".pub", and
    // returns the public key.
    const PublicKey made = makeKeyPair(path);
    QCOMPARE(mode(path), QString("600"));
    QCOMPARE(keyId(readPublicKey(path + ".pub")), keyId(made));
    QCOMPARE(keyId(readPublicKey(path)), keyId(made));  // the private key's public half
    QCOMPARE(keyId(made).size(), 16);
    const QByteArray before = contents(path);
    // The private file's text begins with a 22-character label; mid(22) is what follows it, which
    // the .pub file must not contain.
    QVERIFY(before.startsWith("webup-ed25519-private "));
    QVERIFY(!contents(path + ".pub").contains(before.mid(22).trimmed()));

    // A second call on the same path throws instead of overwriting.
    QVERIFY_THROWS_EXCEPTION(WebupError, makeKeyPair(path));
    QFile::remove(path);
    // Its .pub alone is enough to refuse: a pair is never half replaced.
    QVERIFY_THROWS_EXCEPTION(WebupError, makeKeyPair(path));
    // The refused call did not write a new private key.
    QVERIFY(!QFile::exists(path));
  }

  void refusesAPrivateKeyOthersMayRead() {
    QTemporaryDir dir;
    const QString path = dir.filePath("k");
    makeKeyPair(path);
    // Adds group read, mode 0640, which readSecretKey must refuse.
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    try {
      readSecretKey(path);
      QFAIL("a private key others may read was taken");
    } catch (const WebupError &error) {
      QVERIFY2(error.message().contains("others may read this private key (mode 0640)"),
               qPrintable(error.message()));
      QVERIFY(error.message().contains("chmod 600"));
      // Not a byte of the key in the message.
      QVERIFY(!error.message().toUtf8().contains(contents(path).mid(22).trimmed()));
    }
  }

  void whatADeviceFinds_data() {
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<int>("keys");  // the device holds the first n of the two
    QTest::addColumn<int>("verdict");

    // The keys are made in a folder that goes when this function returns; only the keys read from
    // it live on, in keys_, which the test function reads for each row on this same object.
    QTemporaryDir dir;
    makeKeyPair(dir.filePath("a"));
    makeKeyPair(dir.filePath("b"));
    const SecretKey a = readSecretKey(dir.filePath("a")), b = readSecretKey(dir.filePath("b"));
    const QByteArray byA = signedImage(a), byB = signedImage(b);
    QByteArray changed = byA;
    // The first "acme-x1" in the signed image is swapped for text of the same length, so the
    // layout holds and only signed bytes differ.
    changed.replace(changed.indexOf("acme-x1"), 7, "acme-x2");
    QByteArray badSignature = byA;
    // The 11 characters of "ed25519":" open the signature's text, so sig is its first character;
    // it is flipped between '0' and '1', so it always changes and stays a digit.
    const qsizetype sig = badSignature.indexOf("\"ed25519\":\"") + 11;
    badSignature[sig] = badSignature[sig] == '0' ? '1' : '0';

    QTest::newRow("signed by the device's key") << byA << 1 << int(WEBIMG_SIGNATURE_OK);
    QTest::newRow("two keys, signed by the second") << byB << 2 << int(WEBIMG_SIGNATURE_OK);
    QTest::newRow("by another key") << byB << 1 << int(WEBIMG_SIGNATURE_OTHER_KEY);
    QTest::newRow("unsigned") << manifestImage(kFiles, 0x10000) << 1 << int(WEBIMG_SIGNATURE_NONE);
    QTest::newRow("no manifest") << layoutImage(0x10000, kFiles) << 1 << int(WEBIMG_SIGNATURE_NONE);
    QTest::newRow("a byte of the manifest changed after signing")
        << changed << 1 << int(WEBIMG_SIGNATURE_BAD);
    QTest::newRow("a digit of the signature changed")
        << badSignature << 1 << int(WEBIMG_SIGNATURE_BAD);
    // A device holding no key gives OTHER_KEY, not NONE, for an image that is signed.
    QTest::newRow("a device holding no key") << byA << 0 << int(WEBIMG_SIGNATURE_OTHER_KEY);

    keys_ = {a.publicKey(), b.publicKey()};
  }
  void whatADeviceFinds() {
    QFETCH(QByteArray, image);
    QFETCH(int, keys);
    QFETCH(int, verdict);
    // mid(0, keys) gives the first n of the two keys, none for 0.
    QCOMPARE(int(checkSignature(read(image), keys_.mid(0, keys)).verdict), verdict);
  }

 private:
  QList<PublicKey> keys_;
};

QTEST_GUILESS_MAIN(SigningTest)
#include "signing_test.moc"
