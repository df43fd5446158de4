// The kit's receiving machine driven like a device drives it: bytes in, a fake two-slot flash
// that carries out the writes, and the answers collected as the client would read them.
#include "webimg/webimg_rx.h"

#include <QTest>
#include <optional>

#include "core/protocol.h"
#include "core/signing.h"
#include "support/admission_cases.h"
#include "support/layout_image.h"
#include "support/manifest_image.h"

namespace {
struct Step {
  enum Kind { Bytes, Quiet, Close, Late } kind = Bytes;
  QByteArray bytes;
};
using Script = QList<Step>;

constexpr int kComplete = -1;
constexpr quint32 kStart = 0x10000;

// Two slots of flash; slot 0 is active and holds an old image.
struct Device {
  explicit Device(quint32 capacity, std::optional<quint32> start) {
    flash[0] = layoutImage(kStart, {{"/old", "old image"}}).leftJustified(capacity, '\xFF');
    flash[1] = QByteArray(qsizetype(capacity), '\xFF');  // erased
    oldImage = flash[0];
    config.slot[0] = reinterpret_cast<const uint8_t *>(flash[0].data());
    config.slot[1] = reinterpret_cast<const uint8_t *>(flash[1].data());
    config.capacity = capacity;
    config.admit.start = start.value_or(0);
    config.admit.check_start = start.has_value();
    config.active = 0;
    webimg_rx_init(&rx, &config);
  }

  void run(webimg_rx_do what) {
    for (;;) switch (what) {
        case WEBIMG_RX_WAIT:
          return;
        case WEBIMG_RX_SEND:
          answers.append(reinterpret_cast<const char *>(rx.answer), 4);
          return;
        case WEBIMG_RX_WRITE:
          if (rx.slot == active || quint64(rx.offset) + rx.size > config.capacity)
            badWrite = true;
          else
            std::memcpy(flash[rx.slot].data() + rx.offset, rx.payload, rx.size);
          written += rx.size;
          what = webimg_rx_written(&rx);
          continue;
        case WEBIMG_RX_COMPLETE:
          active = rx.slot;
          outcome = kComplete;
          return;
        case WEBIMG_RX_REFUSED:
          outcome = rx.reason;
          return;
      }
  }
  void feed(const QByteArray &bytes) {
    run(webimg_rx_input(&rx, reinterpret_cast<const uint8_t *>(bytes.constData()),
                        size_t(bytes.size())));
  }
  void play(const Script &script) {
    for (const Step &step : script) {
      if (step.kind == Step::Bytes)
        feed(step.bytes);
      else if (step.kind == Step::Late)
        run(webimg_rx_late(&rx));
      else
        run(step.kind == Step::Quiet ? webimg_rx_quiet(&rx) : webimg_rx_closed(&rx));
    }
  }

  QByteArray flash[2], oldImage;
  webimg_rx_config config{};
  webimg_rx rx{};
  QByteArray answers;
  int written = 0;
  quint8 active = 0;
  std::optional<int> outcome;
  bool badWrite = false;
};

// An image of 1300 bytes at kStart: blocks of 512, 512 and 276.
QByteArray image1300() { return layoutImage(kStart, {{"/index.htm", QByteArray(1262, 'h')}}); }
// An image of whole blocks, 1024 bytes: its last block is a header alone.
QByteArray image1024() { return layoutImage(kStart, {{"/a", QByteArray(993, 'a')}}); }

QByteArray frame(const QByteArray &image, quint32 block) {
  return protocol::DataFrame(quint16(block),
                             image.mid(protocol::blockOffset(block), protocol::kBlockSize));
}
QByteArray acks(int first, int last) {
  QByteArray bytes;
  for (int block = first; block <= last; ++block) bytes += protocol::AckFrame(quint16(block));
  return bytes;
}
// Three files and their manifest, the last block short.
const QList<ImageFileBytes> kFiles = {{"/index.htm", "<p>hello</p>" + QByteArray(700, ' ')},
                                      {"/app.js", QByteArray(300, 'j')}};
QByteArray good() { return manifestImage(kFiles, kStart); }

// The first occurrence of `from` in the image, changed in place: the layout stays whole.
QByteArray changed(QByteArray image, const QByteArray &from, const QByteArray &to) {
  Q_ASSERT(from.size() == to.size() && image.contains(from));
  return image.replace(image.indexOf(from), from.size(), to);
}

// The transfer of `image` ended with `outcome`. A refused image has every block written but the
// last unconfirmed, and is never active.
void endedAs(const Device &device, const QByteArray &image, int outcome) {
  const int lastBlock = int((image.size() - 1) / protocol::kBlockSize);
  const bool taken = outcome == kComplete;
  QCOMPARE(device.outcome, std::optional(outcome));
  QCOMPARE(device.answers, protocol::ReadyFrame() + acks(0, taken ? lastBlock : lastBlock - 1));
  QCOMPARE(device.flash[1].left(image.size()), image);
  QCOMPARE(device.active, quint8(taken ? 1 : 0));
  QCOMPARE(device.flash[0], device.oldImage);
}

Step bytes(const QByteArray &b) { return {Step::Bytes, b}; }
const Step kQuiet{Step::Quiet, {}};
const Step kClose{Step::Close, {}};
const Step kLate{Step::Late, {}};

// The client's side of a whole transfer, as the project's own client cuts the blocks: each
// frame in pieces of `chunk` bytes, a pause after a short one.
Script whole(const QByteArray &image, int chunk = 1 << 20) {
  Script script{bytes(protocol::HelloFrame())};
  for (quint32 block = 0; protocol::blockOffset(block) <= quint32(image.size()); ++block) {
    const QByteArray f = frame(image, block);
    for (qsizetype at = 0; at < f.size(); at += chunk) script.append(bytes(f.mid(at, chunk)));
    if (f.size() < protocol::kFullFrameSize) script.append(kQuiet);
  }
  script.append(kClose);
  return script;
}
}  // namespace

Q_DECLARE_METATYPE(Script)

class WebimgRxTest : public QObject {
  Q_OBJECT
 private slots:
  void takesAWholeImage_data() {
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<int>("chunk");
    QTest::addColumn<int>("lastBlock");
    for (const int chunk : {1, 3, 100, 516}) {
      const QByteArray n = QByteArray::number(chunk);
      QTest::newRow("1300 bytes in pieces of " + n) << image1300() << chunk << 2;
      QTest::newRow("1024 bytes in pieces of " + n) << image1024() << chunk << 2;
      QTest::newRow("28 bytes in pieces of " + n) << layoutImage(kStart, {{"a", ""}}) << chunk << 0;
    }
  }
  void takesAWholeImage() {
    QFETCH(QByteArray, image);
    QFETCH(int, chunk);
    QFETCH(int, lastBlock);
    Device device(4096, kStart);
    device.play(whole(image, chunk));
    QCOMPARE(device.outcome, std::optional(kComplete));
    QCOMPARE(device.answers, protocol::ReadyFrame() + acks(0, lastBlock));
    QCOMPARE(device.active, quint8(1));
    QCOMPARE(device.rx.length, quint32(image.size()));
    QCOMPARE(device.written, image.size());
    QCOMPARE(device.flash[1].left(image.size()), image);
    QCOMPARE(device.flash[0], device.oldImage);
    QVERIFY(!device.badWrite);
  }

  void refusesHostileInput_data() {
    QTest::addColumn<Script>("script");
    QTest::addColumn<quint32>("capacity");
    QTest::addColumn<quint32>("start");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QByteArray>("answers");
    QTest::addColumn<int>("written");
    QTest::addColumn<QByteArray>("sent");  // what the written bytes come from

    const QByteArray image = image1300(), hello = protocol::HelloFrame();
    const QByteArray ready = protocol::ReadyFrame();
    const Step block0 = bytes(frame(image, 0)), block1 = bytes(frame(image, 1));
    const Script lastBlockWritten{bytes(hello), block0, block1, bytes(frame(image, 2)), kQuiet};
    QByteArray garbled = image;
    garbled[1280] = '\x01';  // the first word of the directory's only entry

    QTest::newRow("garbage instead of a greeting")
        << Script{bytes("GET / HTTP/1.1\r\n\r\n"), kClose} << 4096u << kStart
        << int(WEBIMG_RX_NOT_GREETING) << QByteArray() << 0 << image;
    QTest::newRow("a greeting cut short")
        << Script{bytes("\xFF\xFF\xFF"), kQuiet, kClose} << 4096u << kStart << int(WEBIMG_RX_CUT)
        << QByteArray() << 0 << image;
    QTest::newRow("a second greeting") << Script{bytes(hello), bytes(hello)} << 4096u << kStart
                                       << int(WEBIMG_RX_WRONG_FRAME) << ready << 0 << image;
    QTest::newRow("a greeting and a frame at once")
        << Script{bytes(hello + frame(image, 0))} << 4096u << kStart << int(WEBIMG_RX_UNASKED)
        << QByteArray() << 0 << image;
    QTest::newRow("a ReadyFrame in the middle")
        << Script{bytes(hello), block0, bytes(ready)} << 4096u << kStart
        << int(WEBIMG_RX_WRONG_FRAME) << ready + acks(0, 0) << 512 << image;
    QTest::newRow("a greeting in the middle")
        << Script{bytes(hello), block0, bytes(hello)} << 4096u << kStart
        << int(WEBIMG_RX_WRONG_FRAME) << ready + acks(0, 0) << 512 << image;
    QTest::newRow("a frame for the wrong block")
        << Script{bytes(hello), block0, bytes(frame(image, 2))} << 4096u << kStart
        << int(WEBIMG_RX_WRONG_FRAME) << ready + acks(0, 0) << 512 << image;
    QTest::newRow("the same block again")
        << Script{bytes(hello), block0, block0} << 4096u << kStart << int(WEBIMG_RX_WRONG_FRAME)
        << ready + acks(0, 0) << 512 << image;
    QTest::newRow("a flood: two frames without waiting")
        << Script{bytes(hello), bytes(frame(image, 0) + frame(image, 1))} << 4096u << kStart
        << int(WEBIMG_RX_UNASKED) << ready << 0 << image;
    QTest::newRow("a flood of zeros")
        << Script{bytes(hello), bytes(QByteArray(1 << 16, 0))} << 4096u << kStart
        << int(WEBIMG_RX_WRONG_FRAME) << ready << 0 << image;
    QTest::newRow("a short block past the capacity")
        << lastBlockWritten << 1024u << kStart << int(WEBIMG_RX_TOO_BIG) << ready + acks(0, 1)
        << 1024 << image;
    QTest::newRow("a full block past the capacity")
        << Script{bytes(hello), block0, block1} << 1000u << kStart << int(WEBIMG_RX_TOO_BIG)
        << ready + acks(0, 0) << 512 << image;
    QTest::newRow("an image exactly the capacity")
        << whole(image1024()) << 1024u << kStart << kComplete << ready + acks(0, 2) << 1024
        << image1024();
    QTest::newRow("an image laid out for another address")
        << lastBlockWritten << 4096u << 0x20000u << int(WEBIMG_RX_BAD_IMAGE) << ready + acks(0, 1)
        << 1300 << image;
    QTest::newRow("a garbled image")
        << Script{bytes(hello), block0, block1, bytes(frame(garbled, 2)), kQuiet} << 4096u << kStart
        << int(WEBIMG_RX_BAD_IMAGE) << ready + acks(0, 1) << 1300 << garbled;
    QTest::newRow("a full frame taken short at a pause")
        << Script{bytes(hello), bytes(frame(image, 0).left(300)), kQuiet} << 4096u << kStart
        << int(WEBIMG_RX_BAD_IMAGE) << ready << 296 << image;
    QTest::newRow("a pause inside a header")
        << Script{bytes(hello), bytes(frame(image, 0).left(3)),
                  kQuiet,       bytes(frame(image, 0).mid(3)),
                  block1,       bytes(frame(image, 2)),
                  kQuiet,       kClose}
        << 4096u << kStart << kComplete << ready + acks(0, 2) << 1300 << image;
    QTest::newRow("cut after a block")
        << Script{bytes(hello), block0, block1, kClose} << 4096u << kStart << int(WEBIMG_RX_CUT)
        << ready + acks(0, 1) << 1024 << image;
    QTest::newRow("late for the greeting")
        << Script{bytes("\xFF\xFF\xFF"), kLate} << 4096u << kStart << int(WEBIMG_RX_LATE)
        << QByteArray() << 0 << image;
    QTest::newRow("late for block 1, half of it come")
        << Script{bytes(hello), block0, bytes(frame(image, 1).left(300)), kLate} << 4096u << kStart
        << int(WEBIMG_RX_LATE) << ready + acks(0, 0) << 512 << image;
    // Only the end of the connection was still to come: the image is whole and checked.
    QTest::newRow("late to leave after the last block")
        << lastBlockWritten + Script{kLate} << 4096u << kStart << kComplete << ready + acks(0, 2)
        << 1300 << image;
    QTest::newRow("a byte after the last block")
        << lastBlockWritten + Script{bytes(QByteArray(1, 0)), kClose} << 4096u << kStart
        << int(WEBIMG_RX_AFTER_LAST) << ready + acks(0, 2) << 1300 << image;
  }
  void refusesHostileInput() {
    QFETCH(Script, script);
    QFETCH(quint32, capacity);
    QFETCH(quint32, start);
    QFETCH(int, outcome);
    QFETCH(QByteArray, answers);
    QFETCH(int, written);
    QFETCH(QByteArray, sent);
    Device device(capacity, start);
    device.play(script);
    QCOMPARE(device.outcome, std::optional(outcome));
    QCOMPARE(device.answers, answers);
    QCOMPARE(device.written, written);
    QCOMPARE(device.flash[1].left(written), sent.left(written));
    QVERIFY(!device.badWrite);
    // Only a complete image makes the new slot active; the old one is never written.
    QCOMPARE(device.active, quint8(outcome == kComplete ? 1 : 0));
    QCOMPARE(device.flash[0], device.oldImage);
    // Once it has ended, nothing more comes out of it.
    const int after = device.answers.size();
    device.play({bytes(protocol::HelloFrame()), kQuiet, kClose});
    QCOMPARE(device.answers.size(), after);
    QCOMPARE(device.outcome, std::optional(outcome));
  }

  void acknowledgesOnlyWhatIsWritten() {
    const QByteArray image = image1300();
    Device device(4096, kStart);
    device.feed(protocol::HelloFrame());
    const QByteArray f = frame(image, 0);
    QCOMPARE(int(webimg_rx_input(&device.rx, reinterpret_cast<const uint8_t *>(f.constData()),
                                 size_t(f.size()))),
             int(WEBIMG_RX_WRITE));
    QCOMPARE(device.rx.slot, quint8(1));
    QCOMPARE(device.rx.offset, 0u);
    QCOMPARE(int(device.rx.size), 512);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(device.rx.payload), 512), image.left(512));
    // A pause, a deadline or a byte while the block is written asks for no answer; the byte
    // refuses.
    QCOMPARE(int(webimg_rx_quiet(&device.rx)), int(WEBIMG_RX_WAIT));
    QCOMPARE(int(webimg_rx_late(&device.rx)), int(WEBIMG_RX_WAIT));
    const uint8_t early = 0;
    QCOMPARE(int(webimg_rx_input(&device.rx, &early, 1)), int(WEBIMG_RX_REFUSED));
    QCOMPARE(int(device.rx.reason), int(WEBIMG_RX_UNASKED));
    QCOMPARE(int(webimg_rx_written(&device.rx)), int(WEBIMG_RX_WAIT));
  }

  // The admission runs on the whole image before the last block is confirmed: a refusal names
  // its verdict, confirms nothing more, and the old slot stays active.
  void admitsBeforeTheLastBlock_data() { admissionRows(); }
  void admitsBeforeTheLastBlock() {
    const AdmissionRow row = admissionRow();
    const QByteArray held = row.heldKeys();
    Device device(4096, kStart);
    device.config.admit.sha256 = row.sha256 ? sodiumSha256 : nullptr;  // what a device gives it
    device.config.admit.compatible = row.compatible.isNull() ? nullptr : row.compatible.constData();
    device.config.admit.require_manifest = row.required;
    device.config.admit.keys =
        reinterpret_cast<const uint8_t(*)[WEBIMG_ED25519_KEY_SIZE]>(held.constData());
    device.config.admit.key_count = quint32(row.keys);
    device.config.admit.ed25519_verify = sodiumEd25519Verify;
    device.play(whole(row.image, 100));
    const bool taken = row.verdict == WEBIMG_ADMIT_OK;
    endedAs(device, row.image, taken ? kComplete : device.rx.reason);
    if (QTest::currentTestFailed() || taken) return;
    QCOMPARE(int(device.rx.verdict), row.verdict);
    if (row.file >= 0) QCOMPARE(device.rx.admit.manifest.file, quint32(row.file));
    if (!row.named.isNull())
      QCOMPARE(QByteArray(reinterpret_cast<const char *>(device.rx.admit.signature.key_id), 16),
               row.named);
  }

  // A config cleared to zeros takes an image without a manifest, as before there was one, and
  // the bench takes a damaged one without looking.
  void aClearedConfigOrABenchAsksNoManifest() {
    Device cleared(4096, std::nullopt);
    cleared.play(whole(layoutImage(kStart, kFiles)));
    QCOMPARE(cleared.outcome, std::optional(kComplete));
    Device bench(4096, kStart);
    bench.config.take_any = WEBIMG_RX_TAKE_ANY;
    bench.config.admit.require_manifest = 1;
    bench.play(whole(changed(good(), "hello", "hellO")));
    QCOMPARE(bench.outcome, std::optional(kComplete));
  }

  // A bench that records what comes (webup's emulator) takes bytes that are no image, with the
  // same rules of the exchange.
  void aBenchTakesAnyBytes() {
    QByteArray garbled = image1300();
    garbled[1280] = '\x01';
    Device device(4096, kStart);
    device.config.take_any = WEBIMG_RX_TAKE_ANY;
    device.play(whole(garbled));
    QCOMPARE(device.outcome, std::optional(kComplete));
    QCOMPARE(device.rx.length, quint32(garbled.size()));
    QCOMPARE(device.flash[1].left(garbled.size()), garbled);
    // Any other value keeps the check: a stray byte in a config never lets a bad image in.
    Device strict(4096, kStart);
    strict.config.take_any = 1;
    strict.play(whole(garbled));
    QCOMPARE(strict.outcome, std::optional(int(WEBIMG_RX_BAD_IMAGE)));
  }

  void reportsWhatTheCheckSaid() {
    Device device(4096, 0x20000);
    device.play(whole(image1300()));
    QCOMPARE(device.outcome, std::optional(int(WEBIMG_RX_BAD_IMAGE)));
    QCOMPARE(int(device.rx.admit.check.rule), int(WEBIMG_WRONG_START));
    QCOMPARE(device.rx.admit.check.start, kStart);
  }

  // Block numbers have 16 bits: a full block 65535 is the last, no pause needed.
  void block65535IsTheLast() {
    const quint32 length = 65536 * 512;
    const QByteArray image = layoutImage(kStart, {{"/a", QByteArray(length - 31, 'a')}});
    QCOMPARE(quint32(image.size()), length);
    for (const bool byteAfter : {false, true}) {
      Device device(length, kStart);
      device.feed(protocol::HelloFrame());
      for (quint32 block = 0; block <= 65535; ++block) device.feed(frame(image, block));
      QCOMPARE(device.answers.right(4), protocol::AckFrame(65535));
      if (byteAfter) device.feed(protocol::DataFrame(0, {}));
      device.play({kClose});
      QCOMPARE(device.outcome, std::optional(byteAfter ? int(WEBIMG_RX_AFTER_LAST) : kComplete));
      QCOMPARE(device.active, quint8(byteAfter ? 0 : 1));
    }
  }
};

QTEST_APPLESS_MAIN(WebimgRxTest)
#include "webimg_rx_test.moc"
