// The Cortex-M4 device (firmware/m4) in QEMU's mps2-an386, met the way a user meets a board: in
// a network namespace of this test's own, tap0 at 192.168.0.2/24 on this side and the device at
// 192.168.0.1, its flash the board's PSRAM kept in a file. One QEMU serves the table of cases;
// only the cases that need another start (a key, a power cut) start it again. Without root, QEMU
// or the firmware (a sanitizer build leaves it out), every case is skipped and says why.
#include <sched.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <cerrno>
#include <cstring>
#include <memory>

#include "core/signing.h"
#include "support/crowd.h"
#include "support/etag_answers.h"
#include "support/gzip_site.h"
#include "support/http_fetch.h"
#include "support/manifest_image.h"
#include "support/temp_tree.h"

namespace {
QString namespaceProblem;  // why there is no namespace; empty when the test made one

const QString kElf = QStringLiteral(WEBUP_M4_DEVICE);  // empty when the build left it out
const QString kQemu = QStringLiteral(WEBUP_SOURCE_DIR "/firmware/m4/qemu.sh");
const QString kHost = QStringLiteral("192.168.0.1");

struct Ran {
  int code = -1;
  QByteArray out;
};
Ran run(const QString &program, const QStringList &args, int ms = 120000) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, args);
  Ran ran;
  if (!process.waitForFinished(ms)) {
    process.kill();
    process.waitForFinished();
    ran.out = "did not finish in time: " + process.readAll();
    return ran;
  }
  ran.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  ran.out = process.readAll();
  return ran;
}

Ran upgrade(const QString &image, const QStringList &more = {}) {
  return run(WEBUP_BINARY, QStringList{"upgrade", image, "--host", kHost} + more);
}

QByteArray readFile(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<cannot read>");
}

quint32 word(const QByteArray &bytes, qsizetype at) {
  quint32 value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | quint8(bytes[at + i]);
  return value;
}

// The image the flash file's record names, read as the device reads it at start (two copies of
// the record, the valid one with the higher sequence number in force; firmware/m4/flash_board.h).
QByteArray activeImage(const QString &flashPath) {
  const QByteArray flash = readFile(flashPath);
  constexpr quint32 kCapacity = ((16u << 20) - (64u << 10)) / 2u & ~511u;
  const auto valid = [&](qsizetype at) {
    if (flash.size() < at + 24 || flash.mid(at, 8) != "WEBIMGM4") return false;
    quint32 hash = 2166136261u;
    for (qsizetype i = 0; i < 20; ++i) hash = (hash ^ quint8(flash[at + i])) * 16777619u;
    return hash == word(flash, at + 20);
  };
  const bool a = valid(0), b = valid(4096);
  if (!a && !b) return "<no record>";
  const qsizetype at =
      a && b ? (qint32(word(flash, 4096 + 8) - word(flash, 8)) > 0 ? 4096 : 0) : (b ? 4096 : 0);
  const quint32 slot = word(flash, at + 12), length = word(flash, at + 16);
  return flash.mid(65536 + qsizetype(slot) * kCapacity, length);
}

// The board in QEMU on a flash file, its lines kept as they come.
class Board {
 public:
  Board(QString flash, QStringList options) : flash_(std::move(flash)), options_(options) {}
  ~Board() { kill(); }

  bool start() {
    lines.clear();
    process_ = std::make_unique<QProcess>();
    process_->setProcessChannelMode(QProcess::MergedChannels);
    process_->start(kQemu, QStringList{kElf, flash_, "tap0"} + options_);
    return waitFor("device at ") && (waitFor("serving ", 3000) || waitFor("no image yet"));
  }
  // A power cut: QEMU ends at once, with what the device had written in the flash.
  void kill() {
    if (!process_) return;
    process_->kill();
    process_->waitForFinished();
    process_.reset();
  }
  bool waitFor(const QString &prefix, int ms = 15000) {
    const auto heard = [&] {
      for (const QString &line : lines)
        if (line.startsWith(prefix)) return true;
      return false;
    };
    (void)QTest::qWaitFor(
        [&] {
          while (process_->canReadLine())
            lines << QString::fromUtf8(process_->readLine()).trimmed();
          return heard() || process_->state() == QProcess::NotRunning;
        },
        ms);
    return heard();
  }
  QString said() const { return lines.join('\n'); }
  QByteArray active() const { return activeImage(flash_); }

  QStringList lines;

 private:
  QString flash_;
  QStringList options_;
  std::unique_ptr<QProcess> process_;
};

// The folder packed as NAME.bin for 10000, with `more` options: its path, or empty.
QString packed(TempTree &tree, const QString &folder, const QString &name,
               const QStringList &more = {}) {
  const QString image = tree.absolute(name + ".bin");
  const Ran pack =
      run(WEBUP_BINARY,
          QStringList{"pack", folder, "--start", "10000", "--max", "400000", "-o", image} + more);
  return pack.code == 0 ? image : QString();
}

// Through curl, as a person browses: the body, decompressed when the answer is gzip.
QByteArray curl(const QString &path, const QStringList &more = {}) {
  const Ran got =
      run("curl", QStringList{"-s", "-m", "10"} + more + QStringList{"http://" + kHost + path});
  return got.code == 0 ? got.out : "<curl failed: " + got.out + ">";
}
}  // namespace

class M4DeviceTest : public QObject {
  Q_OBJECT
  std::unique_ptr<TempTree> tree_;
  std::unique_ptr<Board> board_;  // the one QEMU of the table cases

  // The shared board serving `image`: upgraded when it serves another.
  bool serving(const QByteArray &image) {
    if (board_->active() == image) return true;
    const QString path = tree_->write("serve.bin", image);
    board_->lines.clear();
    return upgrade(path).code == 0 && board_->waitFor("image complete: ");
  }

 private slots:
  void initTestCase() {
    if (!namespaceProblem.isEmpty()) QSKIP(qPrintable(namespaceProblem));
    if (kElf.isEmpty())
      QSKIP(
          "this build leaves the M4 device out (a sanitizer build, or -DWEBUP_M4=OFF): no "
          "sanitizer sees into QEMU, and the plain build runs these cases");
    if (QStandardPaths::findExecutable("qemu-system-arm").isEmpty())
      QSKIP("qemu-system-arm is not installed: scripts/deps.sh test installs it");
    for (const QStringList &step : {QStringList{"link", "set", "lo", "up"},
                                    QStringList{"tuntap", "add", "dev", "tap0", "mode", "tap"},
                                    QStringList{"addr", "add", "192.168.0.2/24", "dev", "tap0"},
                                    QStringList{"link", "set", "tap0", "up"}}) {
      const Ran ip = run("ip", step);
      QVERIFY2(ip.code == 0, qPrintable("ip " + step.join(' ') + ": " + ip.out));
    }
    tree_ = std::make_unique<TempTree>();
    board_ = std::make_unique<Board>(tree_->absolute("flash"), QStringList{"--start", "10000"});
    QVERIFY2(board_->start(), qPrintable(board_->said()));
  }
  void cleanupTestCase() { board_.reset(); }

  // The first start serves the pages the program carries (examples/site, from pack --format c),
  // and keeps them in the flash.
  void servesItsFirstPages() {
    const QByteArray first = board_->active();
    QVERIFY2(first.size() > 28, first.constData());
    QVERIFY2(
        board_->said().contains(QStringLiteral("serving %1 bytes from slot 0").arg(first.size())),
        qPrintable(board_->said()));
    QCOMPARE(curl("/index.htm"), readFile(WEBUP_SOURCE_DIR "/examples/site/index.htm"));
  }

  // webup upgrade puts the image into the active slot byte for byte; every page is then served
  // as the image holds it (upgrade's own check), and curl gets the page, a gzip one decompressed.
  void upgradeThenBrowse_data() {
    QTest::addColumn<QString>("folder");  // empty: the browser fixture, every text page as .gz
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("page");  // the page as it is on disk, which curl must get
    const QString site = QStringLiteral(WEBUP_SOURCE_DIR "/examples/site");
    QTest::newRow("examples/site") << site << QStringList{} << site + "/index.htm";
    QTest::newRow("with a manifest")
        << site << QStringList{"--version", "2.0", "--compatible", "m4"} << site + "/index.htm";
    QTest::newRow("gzip pages") << QString() << QStringList{}
                                << QString(WEBUP_SOURCE_DIR
                                           "/tests/fixtures/browser_site/index.htm");
  }
  void upgradeThenBrowse() {
    QFETCH(QString, folder);
    QFETCH(QStringList, options);
    QFETCH(QString, page);
    TempTree tree;
    const bool gzip = folder.isEmpty();
    if (gzip) folder = gzipBrowserSite(tree);
    // Without the one file a browser cannot name on a device that stores GBK (pack says so).
    const QString image =
        packed(tree, folder, "site", options + QStringList{"--exclude", "/说明*"});
    QVERIFY(!image.isEmpty());
    board_->lines.clear();
    const Ran sent = upgrade(image, {"--then-verify", "http://192.168.0.1/"});
    QVERIFY2(sent.code == 0, qPrintable(sent.out + "\nthe device said:\n" + board_->said()));
    QVERIFY2(board_->waitFor("image complete: "), qPrintable(board_->said()));
    QCOMPARE(board_->active().toHex(), readFile(image).toHex());
    // curl asks for gzip and decompresses, as a browser does.
    QCOMPARE(curl("/index.htm", gzip ? QStringList{"--compressed"} : QStringList{}),
             readFile(page));
  }

  // The answer rule's validators on the board: ETags from the manifest, 304 for a tag held,
  // /webimg.json whole; the same table the kit, webup serve and the lwIP device answer.
  void etagAnswers_data() { etagAnswerRows(); }
  void etagAnswers() {
    QVERIFY2(serving(etagAnswerImage()), qPrintable(board_->said()));
    const EtagAnswerRow row = etagAnswerRow();
    const QList<HttpReply> replies = rawRequests(80, etagAnswerRequest(row), 1, kHost);
    QCOMPARE(replies.size(), 1);
    compareWithEtagRow(replies[0]);
  }

  // Crowds on the upgrade port that never upgrade, far more connections than the board's fixed
  // pools hold (8): each newcomer gets a connection, in the place of the oldest that waits or is
  // closing, and webup upgrade, with its real answer time, gets through each.
  void crowdsNeverHoldARealUpgrade_data() {
    QTest::addColumn<int>("kind");
    QTest::newRow("silent") << int(Crowd::Silent);
    QTest::newRow("greet, then silence") << int(Crowd::Greets);
    QTest::newRow("greet, then a byte every 10 ms") << int(Crowd::Drips);
  }
  void crowdsNeverHoldARealUpgrade() {
    QFETCH(int, kind);
    TempTree tree;
    tree.write("site/index.htm", "<html>through the crowd " + QByteArray::number(kind) + "</html>");
    const QString image = packed(tree, tree.absolute("site"), "site");
    QVERIFY(!image.isEmpty());
    Crowd crowd(kHost, 1501, 17, Crowd::Kind(kind));
    QCOMPARE(crowd.joined(), 17);
    QTest::qWait(200);  // the board has heard them all
    board_->lines.clear();
    const Ran sent = upgrade(image);
    QVERIFY2(sent.code == 0, qPrintable(sent.out + "\nthe device said:\n" + board_->said()));
    QVERIFY2(board_->waitFor("image complete: "), qPrintable(board_->said()));
    QCOMPARE(board_->active().toHex(), readFile(image).toHex());
  }

  // A board holding its owner's key, for one product, refuses an image not signed and one for
  // another product, after every block, and keeps serving the owner's; the owner's signed one
  // is taken.
  void takesOnlySignedImagesWithAKey() {
    TempTree tree;
    makeKeyPair(tree.absolute("owner"));
    const SecretKey owner = readSecretKey(tree.absolute("owner"));
    const auto site = [](const QByteArray &page) {
      return QList<ImageFileBytes>{{"/index.htm", page}};
    };
    board_->kill();
    Board keyed(tree_->absolute("flash"), {"--start", "10000", "--compatible", "acme-x1", "--key",
                                           tree.absolute("owner.pub")});
    QVERIFY2(keyed.start(), qPrintable(keyed.said()));
    const QString ownerId = QString::fromLatin1(keyId(owner.publicKey()));
    QVERIFY2(keyed.said().contains("takes only images signed by " + ownerId),
             qPrintable(keyed.said()));
    const QString own = tree.write(
        "own.bin", signedManifestImage(site("<html>the owner's</html>"), 0x10000, owner));
    QCOMPARE(upgrade(own).code, 0);
    QVERIFY2(keyed.waitFor("image complete: "), qPrintable(keyed.said()));

    const QList<std::pair<QByteArray, QString>> refused = {
        {manifestImage(site("<html>nobody's</html>"), 0x10000),
         "the image is not signed, and this device takes only signed ones"},
        {signedManifestImage(site("<html>for acme-b</html>"), 0x10000, owner, {"2.0", "acme-b"}),
         "the manifest /webimg.json says the image is for 'acme-b', not 'acme-x1'"}};
    int pauseMs = 0;  // a refused transfer that spent flash pauses its peer: 1 s, then doubling
    for (const auto &[image, why] : refused) {
      QTest::qWait(pauseMs);
      pauseMs = pauseMs ? 2 * pauseMs : 1200;
      keyed.lines.clear();
      QCOMPARE(upgrade(tree.write("other.bin", image), {"--timeout", "1000"}).code, 1);
      QVERIFY2(keyed.waitFor("transfer refused: " + why + "; slot "), qPrintable(keyed.said()));
      QVERIFY2(
          keyed.said().contains(QRegularExpression("still served; checked in [0-9]+\\.[0-9] ms")),
          qPrintable(keyed.said()));
      QCOMPARE(curl("/"), QByteArray("<html>the owner's</html>"));
    }
    QCOMPARE(keyed.active().toHex(), readFile(own).toHex());
    keyed.kill();
    QVERIFY2(board_->start(), qPrintable(board_->said()));
  }

  // QEMU killed at moments of a transfer, as a power cut: the board comes back serving the old
  // image or the new one, whole, and its pages are that image's.
  void powerCutDuringATransfer_data() {
    QTest::addColumn<int>("afterMs");  // from the first line of the transfer; -1: after its end
    QTest::newRow("at the greeting") << 0;
    QTest::newRow("amid the blocks") << 400;
    QTest::newRow("after the last block") << -1;
  }
  void powerCutDuringATransfer() {
    QFETCH(int, afterMs);
    TempTree tree;
    tree.write("old/index.htm", "<html>the old pages</html>");
    const QString old = packed(tree, tree.absolute("old"), "old");
    // A page large enough that the transfer lasts a while: 600 blocks.
    QByteArray big(300000, 'n');
    for (qsizetype i = 0; i < big.size(); i += 97) big[i] = char('a' + i % 26);
    tree.write("new/index.htm", "<html>the new pages</html>");
    tree.write("new/big.txt", big);
    const QString fresh = packed(tree, tree.absolute("new"), "new");
    QVERIFY(!old.isEmpty() && !fresh.isEmpty());
    QVERIFY2(serving(readFile(old)), qPrintable(board_->said()));

    board_->lines.clear();
    QProcess sending;
    sending.setProcessChannelMode(QProcess::MergedChannels);
    sending.start(WEBUP_BINARY, {"upgrade", fresh, "--host", kHost});
    if (afterMs < 0) {
      QVERIFY(sending.waitForFinished(120000));
      QVERIFY2(board_->waitFor("image complete: "), qPrintable(board_->said()));
    } else {
      QVERIFY2(board_->waitFor("upgrade from "), qPrintable(board_->said()));
      QTest::qWait(afterMs);
    }
    board_->kill();
    sending.kill();
    sending.waitForFinished();

    QVERIFY2(board_->start(), qPrintable(board_->said()));
    const QByteArray active = board_->active();
    QVERIFY2(active == readFile(old) || active == readFile(fresh),
             qPrintable("neither image: " + QString::number(active.size()) + " bytes"));
    QCOMPARE(curl("/"), active == readFile(old) ? QByteArray("<html>the old pages</html>")
                                                : QByteArray("<html>the new pages</html>"));
    if (afterMs < 0) QCOMPARE(active.toHex(), readFile(fresh).toHex());
    if (afterMs == 0) QCOMPARE(active.toHex(), readFile(old).toHex());
  }
};

// The namespace comes first, before Qt starts any thread: a thread keeps the namespace it was
// started in, and so do the processes it starts.
int main(int argc, char **argv) {
  if (::unshare(CLONE_NEWNET) != 0)
    namespaceProblem = QString(
                           "a network namespace cannot be made here (%1): the board runs on a "
                           "tap inside one, which takes root; CI runs as root")
                           .arg(QString::fromLocal8Bit(std::strerror(errno)));
  QCoreApplication app(argc, argv);
  M4DeviceTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "m4_device_test.moc"
