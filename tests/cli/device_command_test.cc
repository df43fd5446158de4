// What `webup device` keeps of a transfer: only a whole web image is complete, saved or served;
// its trace survives the way the emulator is usually stopped.
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include "core/protocol.h"
#include "core/signing.h"
#include "support/device_process.h"
#include "support/layout_image.h"
#include "support/manifest_image.h"
#include "support/protocol_client.h"
#include "support/run_command.h"
#include "support/temp_tree.h"
#include "support/test_image.h"

using namespace protocol;

namespace {
QByteArray contentOf(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("MISSING");
}

// An image of two blocks: 512 bytes and 200.
const QByteArray kImage = layoutImage(0x10000, {{"/a.htm", patternImage(712 - 20 - 4 - 7 - 1)}});

// Two files and their manifest: three blocks, the last short.
const QList<ImageFileBytes> kFiles = {{"/index.htm", "<p>hello</p>" + QByteArray(700, ' ')},
                                      {"/app.js", QByteArray(300, 'j')}};

// The image's blocks as the client sends them.
QList<QByteArray> blocksOf(const QByteArray &image) {
  QList<QByteArray> frames;
  for (quint32 block = 0; blockOffset(block) <= quint32(image.size()); ++block)
    frames << DataFrame(quint16(block), image.mid(blockOffset(block), kBlockSize));
  return frames;
}
}  // namespace

class DeviceCommandTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    QCOMPARE(kImage.size(), 712);
    makeKeyPair(keys_.filePath("owner"));
    makeKeyPair(keys_.filePath("stranger"));
  }

  // A client that hangs up inside its last block leaves a short frame that looks like a last
  // one: the image it makes is refused, and the good save from before stays. So is an image
  // whose manifest the kit's check refuses, before its last block is confirmed.
  void keepsOnlyWholeImages_data() {
    QTest::addColumn<QList<QByteArray>>("frames");  // after the greeting
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("saved");  // what the save holds afterwards
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("said");
    QTest::addColumn<bool>("confirmed");  // the last block has its answer
    const QByteArray block0 = DataFrame(0, QByteArrayView(kImage).first(512));
    const QByteArray block1 = DataFrame(1, QByteArrayView(kImage).sliced(512));
    const QByteArray cut = DataFrame(1, QByteArrayView(kImage).sliced(512, 200 - 4 - 4));
    QTest::newRow("whole") << QList{block0, block1} << QStringList() << kImage << 0
                           << "image complete: 712 bytes in 2 blocks" << true;
    QTest::newRow("cut in its last block")
        << QList{block0, cut} << QStringList() << QByteArray("GOOD") << 1
        << "transfer ended after 2 blocks, but the 704 bytes received are not a whole web "
           "image: Not a valid web image:"
        << true;
    QTest::newRow("a header alone")
        << QList{DataFrame(0, {})} << QStringList() << QByteArray("GOOD") << 1
        << "the 0 bytes received are not a whole web image" << true;
    QTest::newRow("cut, taken raw")
        << QList{block0, cut} << QStringList{"--raw"} << kImage.first(704) << 0
        << "image complete: 704 bytes in 2 blocks" << true;

    // An image that holds a manifest is checked as the kit checks it, before its last block is
    // confirmed; a refused one is neither confirmed nor saved, and the line says why.
    const QByteArray good = manifestImage(kFiles, 0x10000);
    QByteArray changed = good;
    changed[changed.indexOf("hello")] = 'H';
    const QByteArray none = layoutImage(0x10000, kFiles);
    const QStringList own{"--compatible", "acme-x1", "--require-manifest"};
    QTest::newRow("a manifest, for this device")
        << blocksOf(good) << own << good << 0
        << "image complete: 1,408 bytes in 3 blocks, version 1.4.2, for acme-x1\n"
        << true;
    QTest::newRow("a byte of a page changed")
        << blocksOf(changed) << QStringList() << QByteArray("GOOD") << 1
        << "transfer incomplete after 3 blocks: the image was refused: /index.htm: its bytes do "
           "not have the SHA-256 the manifest lists; the last block was not confirmed\n"
        << false;
    QTest::newRow("for another product")
        << blocksOf(good) << QStringList{"--compatible", "acme-x2"} << QByteArray("GOOD") << 1
        << "the image was refused: the image is for 'acme-x1', not 'acme-x2'; the last block"
        << false;
    QTest::newRow("a required manifest missing")
        << blocksOf(none) << own << QByteArray("GOOD") << 1
        << "the image was refused: it holds no manifest, and this device requires one;" << false;
    QTest::newRow("no manifest, none required")
        << blocksOf(none) << QStringList{"--compatible", "acme-x1"} << none << 0
        << "image complete: 1,076 bytes in 3 blocks\n"
        << true;

    // With --key, after the manifest: only an image one of the keys signed is confirmed.
    const SecretKey owner = readSecretKey(keys_.filePath("owner"));
    const SecretKey stranger = readSecretKey(keys_.filePath("stranger"));
    const QByteArray byOwner = signedManifestImage(kFiles, 0x10000, owner);
    const QString ownerId = QString::fromLatin1(keyId(owner.publicKey()));
    const QStringList keys{"--key", keys_.filePath("stranger.pub"), "--key",
                           keys_.filePath("owner.pub")};
    QTest::newRow("signed by the second key held")
        << blocksOf(byOwner) << keys << byOwner << 0
        << "takes only images signed by " + QString::fromLatin1(keyId(stranger.publicKey())) +
               ", " + ownerId + "\n"
        << true;
    QTest::newRow("signed by a key not held")
        << blocksOf(byOwner) << keys.mid(0, 2) << QByteArray("GOOD") << 1
        << "the image was refused: it is signed by key " + ownerId +
               ", which this device does not hold; the last block was not confirmed\n"
        << false;
    QTest::newRow("unsigned, with a key")
        << blocksOf(good) << keys << QByteArray("GOOD") << 1
        << "the image was refused: it is not signed, and this device takes only signed images;"
        << false;
  }
  void keepsOnlyWholeImages() {
    QFETCH(QList<QByteArray>, frames);
    QFETCH(QStringList, options);
    QFETCH(QByteArray, saved);
    QFETCH(int, code);
    QFETCH(QString, said);
    QFETCH(bool, confirmed);
    TempTree tree;
    const QString save = tree.write("got.bin", "GOOD");
    DeviceProcess device(QStringList{"--save", save} + options);
    QVERIFY(device.port != 0);
    {
      ProtocolClient client(device.port);
      QCOMPARE(client.ask(HelloFrame()), ReadyFrame());
      for (qsizetype i = 0; i + 1 < frames.size(); ++i) QVERIFY(!client.ask(frames[i]).isEmpty());
      QCOMPARE(!client.ask(frames.last(), confirmed ? 5000 : 500).isEmpty(), confirmed);
    }
    QCOMPARE(device.finish(), code);
    const QString report = QString::fromUtf8(device.process.readAll());
    QVERIFY2(report.contains(said), qPrintable(report));
    QCOMPARE(contentOf(save).toHex(), saved.toHex());
  }

  // Names from an image reach the log escaped: a file whose name holds a terminal's title and
  // colour sequences is named in the refusal as `webup list` shows it, never as raw bytes.
  void logShowsAPeersBytesEscaped() {
    QByteArray image = manifestImage(
        {{"/\x1b]0;OWNED\x07\x1b[31mred\x1b[0m.htm", "<p>the listed page</p>"}}, 0x10000);
    image.replace(image.indexOf("listed"), 6, "LISTED");  // no longer the hash it lists
    DeviceProcess device({});
    QVERIFY(device.port != 0);
    {
      ProtocolClient client(device.port);
      QCOMPARE(client.ask(HelloFrame()), ReadyFrame());
      const QList<QByteArray> frames = blocksOf(image);
      for (qsizetype i = 0; i + 1 < frames.size(); ++i) QVERIFY(!client.ask(frames[i]).isEmpty());
      QVERIFY(client.ask(frames.last(), 500).isEmpty());  // refused: the last block unconfirmed
    }
    QCOMPARE(device.finish(), 1);
    const QByteArray report = device.process.readAll();
    QVERIFY2(report.contains("/\\x1B]0;OWNED\\x07\\x1B[31mred\\x1B[0m.htm"), report.constData());
    QVERIFY2(!report.contains('\x1b') && !report.contains('\x07'), report.constData());
  }

  // The pages it starts with are named with the version their manifest gives.
  void saysTheVersionItStartsWith() {
    TempTree tree;
    const QString image =
        tree.write("site.bin", manifestImage(kFiles, 0x10000, {"2.0", "acme-x1"}));
    DeviceProcess device({"--http", "127.0.0.1:0", "--image", image});
    QVERIFY(device.port != 0);
    QVERIFY(QTest::qWaitFor([&] { return device.process.peek(4096).count('\n') >= 2; }));
    device.process.kill();
    device.process.waitForFinished();
    const QString report = QString::fromUtf8(device.process.readAll());
    QVERIFY2(report.contains("\nthe image from " + image + " is version 2.0, for acme-x1\n"),
             qPrintable(report));
  }

  void refusesManifestRulesItCannotKeep_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("message");
    QTest::newRow("raw") << QStringList{"--raw", "--require-manifest"}
                         << "--raw takes any bytes: it checks no manifest";
    QTest::newRow("raw, with a key") << QStringList{"--raw", "--key", keys_.filePath("owner.pub")}
                                     << "--raw takes any bytes: it checks no manifest";
    QTest::newRow("a quote")
        << QStringList{"--compatible", "a\"b"}
        << "--compatible: '\"' cannot stand in the manifest; give 1 to 64 characters";
    QTest::newRow("65 characters") << QStringList{"--compatible", QString(65, 'a')}
                                   << "--compatible: it is 65 characters long; give 1 to 64";
  }
  void refusesManifestRulesItCannotKeep() {
    QFETCH(QStringList, options);
    QFETCH(QString, message);
    const CommandResult result = runCommandAside(QStringList{"device"} + options);
    QCOMPARE(result.code, 2);
    QVERIFY2(result.err.contains(message), qPrintable(result.err));
  }

  // A client that connects and says nothing is no upgrade: it gives way to the one that greets,
  // and --once waits for that one.
  void silentClientDoesNotCountForOnce() {
    TempTree tree;
    const QString save = tree.absolute("got.bin");
    DeviceProcess device({"--save", save});
    QVERIFY(device.port != 0);
    QTcpSocket silent;
    silent.connectToHost(QHostAddress::LocalHost, device.port);
    QVERIFY(silent.waitForConnected(5000));
    // Served first, so that it has to give way.
    QVERIFY(QTest::qWaitFor([&] { return device.process.peek(4096).contains(" connected\n"); }));
    {
      ProtocolClient client(device.port);
      QCOMPARE(client.ask(HelloFrame()), ReadyFrame());
      QCOMPARE(client.ask(DataFrame(0, QByteArrayView(kImage).first(512))), AckFrame(0));
      QCOMPARE(client.ask(DataFrame(1, QByteArrayView(kImage).sliced(512))), AckFrame(1));
    }
    QCOMPARE(device.finish(), 0);
    const QString report = QString::fromUtf8(device.process.readAll());
    QVERIFY2(report.contains("dropped a client that said nothing: it said nothing while another "
                             "client greeted\n"),
             qPrintable(report));
    QCOMPARE(contentOf(save), kImage);
  }

  // As a device writes its flash before it answers: by the time the last block is confirmed,
  // the image is in the file, while the client still holds the connection.
  void savesBeforeItConfirmsTheLastBlock() {
    TempTree tree;
    const QString save = tree.absolute("got.bin");
    DeviceProcess device({"--save", save});
    QVERIFY(device.port != 0);
    {
      ProtocolClient client(device.port);
      QCOMPARE(client.ask(HelloFrame()), ReadyFrame());
      QCOMPARE(client.ask(DataFrame(0, QByteArrayView(kImage).first(512))), AckFrame(0));
      QCOMPARE(client.ask(DataFrame(1, QByteArrayView(kImage).sliced(512))), AckFrame(1));
      QCOMPARE(contentOf(save), kImage);
    }
    QCOMPARE(device.finish(), 0);
    QVERIFY(QString::fromUtf8(device.process.readAll()).contains("saved " + save));
  }

  // A folder named without its trailing "/" is a folder still: the image goes into it.
  void savesIntoAFolderNamedWithoutSlash() {
    TempTree tree;
    const QString folder = tree.mkdir("images");
    DeviceProcess device({"--save", folder});
    QVERIFY(device.port != 0);
    {
      ProtocolClient client(device.port);
      QCOMPARE(client.ask(HelloFrame()), ReadyFrame());
      QCOMPARE(client.ask(DataFrame(0, QByteArrayView(kImage).first(512))), AckFrame(0));
      QCOMPARE(client.ask(DataFrame(1, QByteArrayView(kImage).sliced(512))), AckFrame(1));
    }
    QCOMPARE(device.finish(), 0);
    QCOMPARE(contentOf(QDir(folder).filePath(QString::number(device.port) + ".bin")), kImage);
  }

  // Stopped by a signal in the middle of a transfer, the emulator has its trace written so far.
  void traceSurvivesAStop_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGTERM") << SIGTERM;
  }
  void traceSurvivesAStop() {
    QFETCH(int, signal);
    TempTree tree;
    const QString trace = tree.absolute("trace.txt");
    DeviceProcess device({"--trace", trace});
    QVERIFY(device.port != 0);
    ProtocolClient client(device.port);
    QCOMPARE(client.ask(HelloFrame()), ReadyFrame());
    QCOMPARE(client.ask(DataFrame(0, QByteArrayView(kImage).first(512))), AckFrame(0));
    ::kill(pid_t(device.process.processId()), signal);
    QVERIFY(device.process.waitForFinished(5000));
    const QList<QByteArray> lines = contentOf(trace).split('\n');
    QCOMPARE(lines.size(), 5);  // four frames and the end of the last line
    QVERIFY(lines[0].endsWith(" < 6 ff ff ff ff ff ff"));
    QVERIFY(lines[1].endsWith(" > 4 aa aa aa aa"));
    QVERIFY(lines[2].contains(" < 516 00 03 00 00 "));
    QVERIFY(lines[3].endsWith(" > 4 00 04 00 00"));
  }

 private:
  QTemporaryDir keys_;
};

QTEST_GUILESS_MAIN(DeviceCommandTest)
#include "device_command_test.moc"
