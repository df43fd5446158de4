// pack --sign: the manifest closed by the key's signature over every byte before it, the dry
// run's plan as long as the image, a private key that does not serve refused before anything is
// written, and no byte of the key in any output.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include "core/device_verdict.h"
#include "core/image_manifest.h"
#include "core/image_reader.h"
#include "core/signing.h"
#include "support/manifest_image.h"
#include "support/run_command.h"
#include "support/temp_tree.h"

namespace {
const QList<ImageFileBytes> kFiles = {{"/a.css", "p{}"}, {"/index.htm", "<p>hello</p>"}};

void writeSite(TempTree &tree) {
  for (const ImageFileBytes &file : kFiles)
    tree.write("site" + QString::fromLatin1(file.name), file.content);
}

QByteArray contentOf(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

CommandResult pack(const TempTree &tree, const QStringList &options) {
  return runCommandInProcess(QStringList{"pack", tree.absolute("site"), "--start", "10000", "--max",
                                         "FFFF", "-o", tree.absolute("1.bin")} +
                             options);
}

// Neither the key's line nor its seed, as text or as hex, in anything the command printed.
void verifyKeyUnseen(const CommandResult &r, const QString &keyFile) {
  const QByteArray line = contentOf(keyFile).trimmed();
  const QByteArray base64 = line.mid(line.indexOf(' ') + 1);
  const QByteArray seed = QByteArray::fromBase64(base64);
  QCOMPARE(seed.size(), 32);
  for (const QString &said : {r.out, r.err, QString::fromLatin1(r.bytesOut)})
    for (const QByteArray &secret : {base64, seed.toHex(), seed.toHex().toUpper(), seed})
      QVERIFY2(!said.toLatin1().contains(secret), "a byte of the private key was printed");
}
}  // namespace

class PackSignTest : public QObject {
  Q_OBJECT
 private slots:
  // The manifest as --manifest writes it, its last line the signature of every byte before it,
  // which the public key alone takes; said with the key's id.
  void signsTheManifest() {
    TempTree tree;
    writeSite(tree);
    const QString key = tree.absolute("line3");
    const QByteArray id = keyId(makeKeyPair(key));
    const CommandResult r = pack(tree, {"--version", "1.4.2", "--sign", key});
    QCOMPARE(r.err, QString());
    QCOMPARE(r.code, 0);
    const QByteArray bytes = contentOf(tree.absolute("1.bin"));
    QCOMPARE(r.out, QStringLiteral("packed 2 files and a manifest (version 1.4.2, compatible not "
                                   "given, signed by %1) into %2: %3 bytes\n")
                        .arg(QString::fromLatin1(id), tree.absolute("1.bin"))
                        .arg(bytes.size()));
    verifyKeyUnseen(r, key);

    const ImageFile image{bytes, readImage(bytes)};
    const QByteArray manifest = imageManifest(image)->bytes;
    const QByteArray body = manifestOf(kFiles, 0x10000, {"1.4.2", ""}).chopped(3);  // "]}\n"
    QCOMPARE(manifest.left(body.size()), body);
    const QRegularExpression last("^\\],\"key\":\"" + QString::fromLatin1(id) +
                                  "\",\"ed25519\":\"[0-9a-f]{128}\"\\}\n$");
    QVERIFY2(last.match(QString::fromLatin1(manifest.mid(body.size()))).hasMatch(),
             manifest.mid(body.size()).constData());
    QCOMPARE(manifestProblem(image, NameEncoding::Gbk), std::nullopt);
    QCOMPARE(int(checkSignature(image, {readPublicKey(key + ".pub")}).verdict),
             int(WEBIMG_SIGNATURE_OK));
    makeKeyPair(tree.absolute("other"));
    QCOMPARE(int(checkSignature(image, {readPublicKey(tree.absolute("other.pub"))}).verdict),
             int(WEBIMG_SIGNATURE_OTHER_KEY));

    // The dry run reads the key too and plans the signed manifest: the same length, the same
    // manifest size.
    const CommandResult plan =
        pack(tree, {"--version", "1.4.2", "--sign", key, "--dry-run", "--json"});
    QCOMPARE(plan.code, 0);
    verifyKeyUnseen(plan, key);
    const QJsonObject json = QJsonDocument::fromJson(plan.out.toUtf8()).object();
    QCOMPARE(json.value("length").toInteger(), bytes.size());
    const QJsonObject planned = json.value("files").toArray().last().toObject();
    QCOMPARE(planned.value("name").toString(), QString("/webimg.json"));
    QCOMPARE(planned.value("size").toInteger(), manifest.size());
  }

  // A key that does not serve is refused with its reason before anything is packed: no image,
  // no plan, and the file that was there stays as it was.
  void refusedKeys_data() {
    QTest::addColumn<QString>("key");  // under the tree; "k" is a key pair made for the row
    QTest::addColumn<int>("mode");     // of k, the private key
    QTest::addColumn<bool>("dryRun");
    QTest::addColumn<QString>("reason");
    const QString readable = "k': others may read this private key (mode 0644): chmod 600 ";
    QTest::newRow("mode 0644") << "k" << 0644 << false << readable;
    QTest::newRow("mode 0644, dry run") << "k" << 0644 << true << readable;
    QTest::newRow("a public key") << "k.pub" << 0600 << false
                                  << "k.pub' is a public key: signing takes the private key";
    QTest::newRow("no such file") << "gone" << 0600 << false << "gone': No such file or directory";
  }
  void refusedKeys() {
    QFETCH(QString, key);
    QFETCH(int, mode);
    QFETCH(bool, dryRun);
    QFETCH(QString, reason);
    TempTree tree;
    writeSite(tree);
    makeKeyPair(tree.absolute("k"));
    QVERIFY(QFile::setPermissions(tree.absolute("k"), mode == 0644
                                                          ? QFile::ReadOwner | QFile::WriteOwner |
                                                                QFile::ReadGroup | QFile::ReadOther
                                                          : QFile::ReadOwner | QFile::WriteOwner));
    tree.write("1.bin", "before");
    const CommandResult r = pack(tree, QStringList{"--sign", tree.absolute(key)} +
                                           (dryRun ? QStringList{"--dry-run"} : QStringList()));
    QCOMPARE(r.code, 1);
    QCOMPARE(r.out, QString());
    QVERIFY2(r.err.startsWith("webup pack: ") && r.err.contains(reason), qPrintable(r.err));
    QCOMPARE(r.err.count('\n'), 1);
    QCOMPARE(contentOf(tree.absolute("1.bin")), QByteArray("before"));
    verifyKeyUnseen(r, tree.absolute("k"));
  }
};

QTEST_GUILESS_MAIN(PackSignTest)
#include "pack_sign_test.moc"
