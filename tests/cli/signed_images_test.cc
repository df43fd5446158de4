// What list, verify and upgrade say of a signed image: who signed it, and, with --key, whether a
// device holding those keys takes it. The images are signed here, apart from pack's writer.
#include <QTcpServer>
#include <QTest>
#include <memory>

#include "core/image_site.h"
#include "core/signing.h"
#include "net/device_emulator.h"
#include "net/image_http_server.h"
#include "support/connection_probe.h"
#include "support/manifest_image.h"
#include "support/run_command.h"
#include "support/temp_tree.h"

namespace {
const QList<ImageFileBytes> kFiles = {{"/index.htm", "<p>hello</p>"}, {"/a.css", "p{}"}};

// The keys a, b and their ids, made once for the whole test.
struct Keys {
  QTemporaryDir dir;
  QString path(const QString &name) const { return dir.filePath(name); }
  QString id(const QString &name) const {
    return QString::fromLatin1(keyId(readPublicKey(path(name + ".pub"))));
  }
};
Keys *keys = nullptr;

// The manifest of kFiles, its closing line replaced by the signature of key `by`, as a device
// reads it; `from` turned into `to` after signing.
QByteArray signedImage(const QString &by, const QByteArray &from = {}, const QByteArray &to = {}) {
  const QByteArray body = manifestOf(kFiles, 0x10000).chopped(3);
  QByteArray manifest = body + signatureLine(body, readSecretKey(keys->path(by)));
  if (!from.isEmpty()) manifest.replace(from, to);
  return imageWithManifest(kFiles, manifest, 0x10000);
}

// The image with one byte of its /index.htm changed.
QByteArray withFileChanged(QByteArray image) {
  return image.replace("<p>hello</p>", "<p>hellO</p>");
}

QStringList keyOptions(const QString &names) {
  QStringList options;
  for (const QString &name : names.split(',', Qt::SkipEmptyParts))
    options << "--key" << keys->path(name + ".pub");
  return options;
}

// "@" the tree, "A" and "B" the keys' ids.
QString placed(QString text, const TempTree &tree) {
  return text.replace("@", tree.path()).replace("<A>", keys->id("a")).replace("<B>", keys->id("b"));
}
}  // namespace

class SignedImagesTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    keys = new Keys;
    makeKeyPair(keys->path("a"));
    makeKeyPair(keys->path("b"));
  }
  void cleanupTestCase() { delete keys; }

  // Named with a manifest, on its own line and in the JSON; nothing without one.
  void list_data() {
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QString>("line");  // after the manifest's
    QTest::addColumn<QString>("json");  // its "signed"
    // list holds no key: the id a signature names is only its claim.
    QTest::newRow("signed") << signedImage("b")
                            << "webup list: claims to be signed by <B>; verify --key checks it\n"
                            << "\"signed\": \"<B>\"";
    QTest::newRow("one key's id over another's signature")
        << signedImage("b", keys->id("b").toLatin1(), keys->id("a").toLatin1())
        << "webup list: claims to be signed by <A>; verify --key checks it\n"
        << "\"signed\": \"<A>\"";
    QTest::newRow("not signed") << manifestImage(kFiles, 0x10000) << "webup list: not signed\n"
                                << "\"signed\": null";
    QTest::newRow("no manifest") << layoutImage(0x10000, kFiles) << ""
                                 << "";
  }
  void list() {
    QFETCH(QByteArray, image);
    QFETCH(QString, line);
    QFETCH(QString, json);
    TempTree tree;
    const QString path = tree.write("1.bin", image);
    const CommandResult text = runCommandInProcess({"list", path});
    QCOMPARE(text.code, 0);
    const QString manifest =
        line.isEmpty() ? QString() : "webup list: manifest: version 1.4.2, compatible acme-x1\n";
    QCOMPARE(text.err, manifest + placed(line, tree) + "webup list: " + path + " holds " +
                           QString::number(kFiles.size() + !line.isEmpty()) + " files in " +
                           QString::number(image.size()) + " bytes, laid out for 00010000\n");
    const CommandResult asJson = runCommandInProcess({"list", path, "--json"});
    QCOMPARE(asJson.code, 0);
    QCOMPARE(asJson.err, QString());
    if (json.isEmpty())
      QVERIFY2(!asJson.out.contains("signed"), qPrintable(asJson.out));
    else
      QVERIFY2(asJson.out.contains("\"files\": 2, " + placed(json, tree) + ", \"problem\": null}"),
               qPrintable(asJson.out));
  }

  // verify DIR --key: as a device holding the keys finds the image, beside the files' verdict.
  void verifyWithKeys_data() {
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QString>("keys");  // "a,b": --key a.pub --key b.pub
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    const QString manifest = "manifest: version 1.4.2, compatible acme-x1\n";
    const QString matches = "@/1.bin matches @/site: 2 files, and a manifest that lists them\n";
    const QString differs = "webup verify: @/1.bin does not match @/site: 0 missing, 0 extra, ";
    QTest::newRow("signed by the key")
        << signedImage("a") << "a" << 0
        << manifest + "signed by <A>: its signature matches a key given\n" + matches << "";
    QTest::newRow("two keys, signed by the second")
        << signedImage("b") << "a,b" << 0
        << manifest + "signed by <B>: its signature matches a key given\n" + matches << "";
    QTest::newRow("another key")
        << signedImage("b") << "a" << 1 << manifest
        << "webup verify: @/1.bin claims to be signed by <B>, not by the key <A>: a "
           "device that holds the key <A> refuses it\n";
    QTest::newRow("unsigned") << manifestImage(kFiles, 0x10000) << "a" << 1 << manifest
                              << "webup verify: @/1.bin is not signed: a device that holds the "
                                 "key <A> refuses it; pack it with --sign\n";
    QTest::newRow("a byte of the manifest changed after signing")
        << signedImage("a", "1.4.2", "1.4.3") << "a" << 1
        << "manifest: version 1.4.3, compatible acme-x1\n"
        << "webup verify: @/1.bin: its signature by <A> does not match its manifest, which "
           "changed after signing (or the signature did): a device that holds the key <A> "
           "refuses it\n";
    // The manifest's own check catches a changed file; the signature still vouches for the
    // manifest.
    QTest::newRow("a byte of a file changed after signing")
        << withFileChanged(signedImage("a")) << "a" << 1
        << manifest +
               "signed by <A>: its signature matches a key given\ndiffers  /index.htm: first "
               "difference at offset 7\ndiffers  /webimg.json: /index.htm: its bytes do not have "
               "the SHA-256 the manifest lists; a device that checks the manifest refuses this "
               "image\n"
        << differs + "2 different\n";
    QTest::newRow("without --key, as before")
        << signedImage("b") << "" << 0 << manifest + matches << "";
  }
  void verifyWithKeys() {
    QFETCH(QByteArray, image);
    QFETCH(QString, keys);
    QFETCH(int, code);
    QFETCH(QString, out);
    QFETCH(QString, err);
    TempTree tree;
    for (const ImageFileBytes &file : kFiles)
      tree.write("site" + QString::fromLatin1(file.name), file.content);
    const QString path = tree.write("1.bin", image);
    const CommandResult r =
        runCommandInProcess(QStringList{"verify", path, tree.absolute("site")} + keyOptions(keys));
    QCOMPARE(r.out, placed(out, tree));
    QCOMPARE(r.err, placed(err, tree));
    QCOMPARE(r.code, code);
  }

  // verify URL --key: the image's signature checked, and the pages compared all the same.
  void verifyServedWithKeys_data() {
    QTest::addColumn<QString>("signer");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::newRow("signed by the key") << "a" << 0
                                       << "signed by <A>: its signature matches a key given\n"
                                          "@/1.bin matches URL: 3 files\n"
                                       << "";
    QTest::newRow("another key")
        << "b" << 1 << "@/1.bin matches URL: 3 files\n"
        << "webup verify: @/1.bin claims to be signed by <B>, not by the key <A>: a "
           "device that holds the key <A> refuses it\n";
  }
  void verifyServedWithKeys() {
    QFETCH(QString, signer);
    QFETCH(int, code);
    QFETCH(QString, out);
    QFETCH(QString, err);
    const QByteArray image = signedImage(signer);
    ImageHttpServer server;
    server.setSite(std::make_shared<const ImageSite>(image, NameEncoding::Gbk));
    server.listen(QHostAddress::LocalHost, 0);
    const QString url = "http://127.0.0.1:" + QString::number(server.port()) + "/";
    TempTree tree;
    const CommandResult r =
        runCommandAside(QStringList{"verify", tree.write("1.bin", image), url} + keyOptions("a"));
    QCOMPARE(r.out, placed(out, tree).replace("URL", url));
    QCOMPARE(r.err, placed(err, tree).replace("URL", url));
    QCOMPARE(r.code, code);
  }

  // An image the devices holding the keys will refuse never uses one up: refused with the
  // reason before any connection, to one device or many.
  void upgradeRefusedBeforeConnecting_data() {
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<bool>("many");
    QTest::addColumn<QString>("reason");
    const QString other =
        "webup upgrade: @/1.bin claims to be signed by <B>, not by the key <A>: a device "
        "that holds the key <A> refuses it\n";
    const QString none =
        "webup upgrade: @/1.bin is not signed: a device that holds the key <A> "
        "refuses it; pack it with --sign\n";
    const QString bad =
        "webup upgrade: @/1.bin: its signature by <A> does not match its "
        "manifest, which changed after signing (or the signature did): a device "
        "that holds the key <A> refuses it\n";
    QTest::newRow("another key") << signedImage("b") << false << other;
    QTest::newRow("another key, --hosts") << signedImage("b") << true << other;
    QTest::newRow("unsigned") << manifestImage(kFiles, 0x10000) << false << none;
    QTest::newRow("no manifest, --hosts") << layoutImage(0x10000, kFiles) << true << none;
    QTest::newRow("the manifest changed after signing")
        << signedImage("a", "acme-x1", "acme-x2") << false << bad;
    // The signature still vouches for the manifest, which no longer vouches for the file.
    QTest::newRow("a file changed after signing")
        << withFileChanged(signedImage("a")) << false
        << QString(
               "webup upgrade: /index.htm: its bytes do not have the SHA-256 the manifest "
               "lists; a device that checks the manifest refuses this image: not sent\n");
  }
  void upgradeRefusedBeforeConnecting() {
    QFETCH(QByteArray, image);
    QFETCH(bool, many);
    QFETCH(QString, reason);
    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
    TempTree tree;
    const QString host = "127.0.0.1:" + QString::number(listener.serverPort());
    const QStringList target =
        many ? QStringList{"--hosts", tree.write("bench.txt", host.toLatin1() + "\n")}
             : QStringList{"--host", host};
    const CommandResult r = runCommandAside(QStringList{"upgrade", tree.write("1.bin", image)} +
                                            target + keyOptions("a"));
    QCOMPARE(r.err, placed(reason, tree));
    QCOMPARE(r.out, QString());
    QCOMPARE(r.code, 1);
    QVERIFY(firstConnectionIsNow(listener));  // the command made none
  }

  // A device that refuses an image names no reason over the link: the signature is among the
  // likely ones, unless --key named the keys the devices hold and the image passed.
  void aRefusalNamesTheSignature_data() {
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("causes");  // after "it is meant for another device"; none: last
    QTest::newRow("not signed") << manifestImage(kFiles, 0x10000) << ""
                                << ", or it is not signed, and the device takes only signed images";
    QTest::newRow("no manifest")
        << layoutImage(0x10000, kFiles) << ""
        << ", or it is not signed, and the device takes only signed images";
    QTest::newRow("signed, no key given")
        << signedImage("b") << ""
        << ", or it is signed by key <B>, which the device does not hold";
    QTest::newRow("signed by a key the devices hold") << signedImage("b") << "b"
                                                      << "";
  }
  void aRefusalNamesTheSignature() {
    QFETCH(QByteArray, image);
    QFETCH(QString, keys);
    QFETCH(QString, causes);
    DeviceEmulator emulator;
    emulator.setKeeper([](const QByteArray &) { return QString("refused"); });
    emulator.listen(QHostAddress::LocalHost, 0);
    TempTree tree;
    const CommandResult r =
        runCommandAside(QStringList{"upgrade", tree.write("1.bin", image), "--host",
                                    "127.0.0.1:" + QString::number(emulator.port())} +
                        (keys.isEmpty() ? QStringList() : keyOptions(keys)));
    QCOMPARE(r.code, 1);
    const QString tail = causes.isEmpty() ? ", or it is meant for another device\n"
                                          : ", it is meant for another device" + causes + "\n";
    QVERIFY2(r.err.endsWith(placed(tail, tree)), qPrintable(r.err));
  }

  // Without --key the plan names the signer the image claims, unchecked; with one it passed,
  // the signer.
  void upgradeSignedImage_data() {
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("signer");
    QTest::newRow("keys given") << "a,b"
                                << ", signed by <B>, to ";
    QTest::newRow("no key") << ""
                            << ", claims to be signed by <B>, to ";
  }
  void upgradeSignedImage() {
    QFETCH(QString, given);
    QFETCH(QString, signer);
    DeviceEmulator emulator;
    emulator.listen(QHostAddress::LocalHost, 0);
    QByteArray received;
    connect(&emulator, &DeviceEmulator::transferEnded,
            [&](const DeviceEmulator::Outcome &o) { received = o.image; });
    TempTree tree;
    const QByteArray image = signedImage("b");
    const CommandResult r =
        runCommandAside(QStringList{"upgrade", tree.write("1.bin", image), "--host",
                                    "127.0.0.1:" + QString::number(emulator.port())} +
                        keyOptions(given));
    QCOMPARE(r.code, 0);
    QVERIFY2(r.out.startsWith(placed("sending @/1.bin: 3 files, ", tree)), qPrintable(r.out));
    QVERIFY2(r.out.contains(placed(", laid out for 00010000, version 1.4.2" + signer, tree)),
             qPrintable(r.out));
    QTRY_COMPARE(received, image);
  }
};

QTEST_GUILESS_MAIN(SignedImagesTest)
#include "signed_images_test.moc"
