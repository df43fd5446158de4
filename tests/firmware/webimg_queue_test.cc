// The kit's waiting room driven by scripts: clients come, greet, are served, end, and the time
// passes; what the room answers is written down as a device's log would say it.
#include "webimg/webimg_queue.h"

#include <QTemporaryDir>
#include <QTest>
#include <cstring>
#include <map>
#include <vector>

#include "core/protocol.h"
#include "core/sha256.h"
#include "core/signing.h"
#include "support/manifest_image.h"

namespace {
// Runs a script of words, each one event, and returns what the room said, one word each:
//   +a  a connects (from address 1; +a@2 from address 2): "a" placed, "a>b" placed pushing b
//       out, "a!" no room, "a~" paused
//   g:a a greets;  -a a leaves;  n: "serve:a", or "serve:-" when none is next
//   e:a:complete, e:a:unspent, e:a:spent  a's transfer ends: "pause:MS" when one starts
//   t500  500 ms pass;  x: "close:a" for each waiting client to close now
//   L:g, L:f, L:b  the time the one served has for its greeting, block 0, a later block
QString play(const QString &script, uint32_t placeCount) {
  std::vector<webimg_queue_place> places(placeCount);
  webimg_queue_pause pauses[4];
  webimg_queue q;
  webimg_queue_init(&q, places.data(), placeCount, pauses, 4);
  uint32_t now = 1u << 31;  // in the middle: no difference depends on where the clock starts
  std::map<QString, uint32_t> at;
  const auto nameOf = [&](uint32_t place) {
    for (const auto &[name, p] : at)
      if (p == place) return name;
    return QString("?");
  };
  QStringList said;
  for (const QString &word : script.split(' ', Qt::SkipEmptyParts)) {
    const QStringList parts = word.split(':');
    if (word.startsWith('+')) {
      const QString name = word.mid(1).section('@', 0, 0);
      const uint8_t peer[4] = {10, 0, 0, uint8_t(word.section('@', 1).toUInt() ? 2 : 1)};
      uint32_t place, pushed;
      switch (webimg_queue_arrive(&q, peer, 4, now, &place, &pushed)) {
        case WEBIMG_QUEUE_PLACED:
          said << (pushed == WEBIMG_QUEUE_NONE ? name : name + '>' + nameOf(pushed));
          std::erase_if(at, [place](const auto &held) { return held.second == place; });
          at[name] = place;
          break;
        case WEBIMG_QUEUE_FULL:
          said << name + '!';
          break;
        case WEBIMG_QUEUE_PAUSED:
          said << name + '~';
          break;
      }
    } else if (parts[0] == "g") {
      webimg_queue_greeted(&q, at.at(parts[1]));
    } else if (word.startsWith('-')) {
      webimg_queue_left(&q, at.at(word.mid(1)));
    } else if (word == "n") {
      const uint32_t next = webimg_queue_next(&q, now);
      said << "serve:" + (next == WEBIMG_QUEUE_NONE ? QString("-") : nameOf(next));
    } else if (parts[0] == "e") {
      const webimg_queue_end how = parts[2] == "complete" ? WEBIMG_QUEUE_COMPLETE
                                   : parts[2] == "spent"  ? WEBIMG_QUEUE_SPENT
                                                          : WEBIMG_QUEUE_UNSPENT;
      if (const uint32_t pause = webimg_queue_ended(&q, at.at(parts[1]), now, how))
        said << "pause:" + QString::number(pause);
    } else if (word.startsWith('t')) {
      now += word.mid(1).toUInt();
    } else if (word == "x") {
      for (uint32_t place; (place = webimg_queue_expired(&q, now)) != WEBIMG_QUEUE_NONE;) {
        said << "close:" + nameOf(place);
        webimg_queue_left(&q, place);
      }
    } else if (parts[0] == "L") {
      const webimg_queue_stage stage = parts[1] == "g"   ? WEBIMG_QUEUE_GREETING
                                       : parts[1] == "f" ? WEBIMG_QUEUE_FIRST_BLOCK
                                                         : WEBIMG_QUEUE_BLOCK;
      said << QString::number(webimg_queue_limit(&q, stage));
    } else {
      said << "<" + word + "?>";
    }
  }
  return said.join(' ');
}
// A keyed device as a loop drives it: the room and the receiver, a two-slot flash in memory that
// counts every byte handed to it, and a clock that moves as transfers take their time.
struct KeyedDevice {
  explicit KeyedDevice(const PublicKey &key, uint32_t pauseCount) : key_(key.bytes) {
    for (QByteArray &slot : flash) slot = QByteArray(2 << 20, '\xFF');
    config.slot[0] = reinterpret_cast<const uint8_t *>(flash[0].constData());
    config.slot[1] = reinterpret_cast<const uint8_t *>(flash[1].constData());
    config.capacity = uint32_t(flash[0].size());
    config.admit.sha256 = sodiumSha256;
    config.admit.ed25519_verify = sodiumEd25519Verify;
    config.admit.keys =
        reinterpret_cast<const uint8_t(*)[WEBIMG_ED25519_KEY_SIZE]>(key_.constData());
    config.admit.key_count = 1;
    webimg_queue_init(&room, places, 4, pauses, pauseCount);
  }

  // One client of 10.0.0.2 sends the whole image and leaves: whether the device took it, and
  // with no answer at all when its address was paused.
  enum Ended { Paused, Refused, Complete };
  Ended send(const QByteArray &image) {
    static const uint8_t peer[4] = {10, 0, 0, 2};
    uint32_t place, pushed;
    if (webimg_queue_arrive(&room, peer, 4, now, &place, &pushed) != WEBIMG_QUEUE_PLACED) {
      now += 5;  // closed at once
      return Paused;
    }
    const uint32_t served = webimg_queue_next(&room, now);
    webimg_rx_init(&rx, &config);
    uint32_t blocks = 0;
    bool refused = !feed(protocol::HelloFrame());
    for (uint32_t block = 0; !refused && protocol::blockOffset(block) <= image.size(); ++block) {
      ++blocks;
      refused = !feed(protocol::DataFrame(
          quint16(block), image.mid(protocol::blockOffset(block), protocol::kBlockSize)));
      if (image.size() - qint64(protocol::blockOffset(block)) < qint64(protocol::kBlockSize)) break;
    }
    const bool complete = !refused && webimg_rx_closed(&rx) == WEBIMG_RX_COMPLETE;
    if (complete) config.active = rx.slot;
    now += 300;  // a megabyte over the wire and into the flash
    webimg_queue_ended(&room, served, now,
                       complete ? WEBIMG_QUEUE_COMPLETE
                       : blocks ? WEBIMG_QUEUE_SPENT
                                : WEBIMG_QUEUE_UNSPENT);
    return complete ? Complete : Refused;
  }

  QByteArray flash[2];
  webimg_rx_config config{};
  webimg_rx rx{};
  webimg_queue room{};
  webimg_queue_place places[4];
  webimg_queue_pause pauses[4];
  uint32_t now = 0;
  qint64 flashed = 0;  // bytes handed to the flash

 private:
  // False once the receiver refused.
  bool feed(const QByteArray &bytes) {
    webimg_rx_do what = webimg_rx_input(&rx, reinterpret_cast<const uint8_t *>(bytes.constData()),
                                        size_t(bytes.size()));
    if (what == WEBIMG_RX_WAIT && rx.fill > 0) what = webimg_rx_quiet(&rx);
    while (what == WEBIMG_RX_WRITE) {
      std::memcpy(flash[rx.slot].data() + rx.offset, rx.payload, rx.size);
      flashed += rx.size;
      what = webimg_rx_written(&rx);
    }
    return what != WEBIMG_RX_REFUSED;
  }
  QByteArray key_;
};
}  // namespace

class WebimgQueueTest : public QObject {
  Q_OBJECT
 private slots:
  void room_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("places");
    QTest::addColumn<QString>("said");
    QTest::newRow("served in the order they came, one that greeted first")
        << "+a n +b +c +d g:d g:c e:a:complete n e:c:complete n e:d:complete n" << 4
        << "a serve:a b c d serve:c serve:d serve:b";
    QTest::newRow("a reconnect comes at the end of the line")
        << "+a n +b g:b +c g:c e:a:unspent +a2 g:a2 n e:b:unspent n" << 4
        << "a serve:a b c a2 serve:b serve:c";
    QTest::newRow("a newcomer pushes out one waiting that has not greeted, after its grace")
        << "+a n +b +c g:b t99 +d t1 +e" << 3 << "a serve:a b c d! e>c";
    QTest::newRow("a newcomer never pushes out one that greeted")
        << "+a n +b g:b +c g:c +d" << 3 << "a serve:a b c d!";
    QTest::newRow("one not greeted goes at the greeting time, one greeted stays")
        << "+a n +b +c g:c t2999 x t1 x t60000 x" << 4 << "a serve:a b c close:b";
    QTest::newRow("nobody waiting: nobody next")
        << "+a n n e:a:complete n" << 2 << "a serve:a serve:- serve:-";
    QTest::newRow("a client that left is not served")
        << "+a n +b g:b -b e:a:complete n" << 3 << "a serve:a b serve:-";
    QTest::newRow("the one served has short times while one that greeted waits")
        << "+a n L:g L:f L:b +b L:g L:b g:b L:g L:f L:b" << 3
        << "a serve:a 3000 6000 6000 b 3000 6000 500 100 500";
  }
  void room() {
    QFETCH(QString, script);
    QFETCH(int, places);
    QFETCH(QString, said);
    QCOMPARE(play(script, uint32_t(places)), said);
  }

  void pauseAfterRefusal_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("said");
    QTest::newRow("flash spent: a pause from 1 s, doubled in a row, at most 60 s")
        << "+a n e:a:spent t1000 +b n e:b:spent t2000 +c n e:c:spent t4000 +d n e:d:spent "
           "t8000 +e n e:e:spent t16000 +f n e:f:spent t32000 +g n e:g:spent t60000 +h n "
           "e:h:spent"
        << "a serve:a pause:1000 b serve:b pause:2000 c serve:c pause:4000 d serve:d "
           "pause:8000 e serve:e pause:16000 f serve:f pause:32000 g serve:g pause:60000 h "
           "serve:h pause:60000";
    QTest::newRow("a connection in the pause is closed unanswered")
        << "+a n e:a:spent t999 +b t1 +c"
        << "a serve:a pause:1000 b~ c";
    QTest::newRow("a complete transfer ends the run")
        << "+a n e:a:spent t1000 +b n e:b:complete +c n e:c:spent"
        << "a serve:a pause:1000 b serve:b c serve:c pause:1000";
    QTest::newRow("closed before its first block: no pause")
        << "+a n e:a:unspent +b n e:b:unspent +c"
        << "a serve:a b serve:b c";
    QTest::newRow("another address is not paused") << "+a n e:a:spent +b@2 n"
                                                   << "a serve:a pause:1000 b serve:b";
    QTest::newRow("those of a paused address waiting are closed")
        << "+a n +b g:b +c@2 e:a:spent x n"
        << "a serve:a b c pause:1000 close:b serve:c";
  }
  void pauseAfterRefusal() {
    QFETCH(QString, script);
    QFETCH(QString, said);
    QCOMPARE(play(script, 4), said);
  }

  // Twenty unsigned images of a megabyte in a row cost a keyed device at most four megabytes of
  // flash, and the owner's signed image is taken after them, by a client that tries again each
  // second. Without pauses every one of them is written whole.
  void refusedTransfersCostLittleFlash_data() {
    QTest::addColumn<int>("pauses");
    QTest::addColumn<qint64>("most");
    QTest::newRow("the device's pauses") << 4 << qint64(4 << 20);
    QTest::newRow("none: every image written") << 0 << qint64(21 << 20);
  }
  void refusedTransfersCostLittleFlash() {
    QFETCH(int, pauses);
    QFETCH(qint64, most);
    QTemporaryDir dir;
    makeKeyPair(dir.filePath("owner"));
    const SecretKey owner = readSecretKey(dir.filePath("owner"));
    KeyedDevice device(owner.publicKey(), uint32_t(pauses));
    const QByteArray big = manifestImage({{"/big.bin", QByteArray(1 << 20, 'u')}}, 0x10000);
    int refused = 0;
    for (int attempt = 0; attempt < 20; ++attempt)
      refused += device.send(big) == KeyedDevice::Refused;
    QVERIFY2(device.flashed <= most, qPrintable(QString::number(device.flashed)));
    if (pauses == 0) QCOMPARE(refused, 20);
    const QByteArray own =
        signedManifestImage({{"/index.htm", "<p>the owner's</p>"}}, 0x10000, owner);
    KeyedDevice::Ended ended = KeyedDevice::Paused;
    for (int retry = 0; retry < 10 && ended == KeyedDevice::Paused; ++retry, device.now += 1000)
      ended = device.send(own);
    QCOMPARE(ended, KeyedDevice::Complete);
  }
};

QTEST_GUILESS_MAIN(WebimgQueueTest)
#include "webimg_queue_test.moc"
