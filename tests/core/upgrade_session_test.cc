/*
 * Drives UpgradeSession, which sends an image to a device in 512-byte blocks, through scripted
 * events and checks what it sends and how each transfer ends. A Harness plays the window: each
 * script step calls one session method, and run() applies the events that come back to a model of
 * the link, records every frame, then passes each event with the session's outcome to
 * presentUpgrade and records progress, panel text and button changes as a user would see them.
 * After every step checkSituation holds link, timer and button against the row for the session's
 * situation. The rows compare what was seen, the frames, the order of events and the final
 * UpgradeOutcome figures.
 */
#include "core/upgrade_session.h"

#include <QTest>

#include "core/lang.h"
#include "core/lang_rows.h"
#include "gui/upgrade_presenter.h"
#include "support/test_image.h"

namespace {
// The situations as the design describes them: link, transfer under way, timer, button.
struct Row {
  // The link state the harness must hold in this situation: "none", "attempt" or "open", as run()
  // and event() set it.
  const char *link;
  // Whether the session reports a transfer, has a deadline, and leaves the button on.
  bool upgrading, timer, button;
};
// Indexed by the session's situation value, so the rows must stay in the order of those values;
// the trailing notes name each one. A lost connection keeps the deadline and the disabled button,
// with no link.
const Row kSituations[] = {
    {"none", false, false, true},     // idle
    {"attempt", false, false, true},  // connecting
    {"open", true, true, false},      // awaiting answer
    {"open", false, false, true},     // halted while connected
    {"none", true, true, false},      // connection lost
};

// Stands in for the window and its socket: carries the events out the way the real adapter
// does, shows them through the presenter, and writes down what a user would see. The clock is
// the harness's own; it moves only when a script lets the answer time run out.
struct Harness {
  using Clock = UpgradeSession::Clock;
  UpgradeSession session;
  TLangList lang;
  // The image handed to startRequested at each click.
  QByteArray image;
  // The port a plain "click" asks for.
  qint64 port = 1501;
  // What a user would see, one line for each shown change, in order.
  QStringList seen;
  // Every frame the session asked to send while the link was open.
  QList<QByteArray> sent;
  UpgradeEvents events;  // every event, in order
  // The link as the socket would have it; run() and event() move it between "none", "attempt" and
  // "open" and fail on any move a socket could not make.
  QString link = "none";
  bool button = true;
  // Stays -1 until the first SetProgress.
  int progress = -1;
  // Starts an hour past the clock's epoch and moves only in the timer step or when a test adds to
  // it, so deadlines can be compared exactly.
  Clock::time_point now = Clock::time_point(std::chrono::hours(1));

  // Loads the texts that the presenter's keys are looked up in.
  Harness() { LoadUpgradeLang(lang); }

  // A deadline that is set counts as a running timer.
  bool timer() const { return session.deadline().has_value(); }

  // For each event the link side comes first, so a Send is checked against the link as the earlier
  // events left it; the presenter then sees the event with session.outcome() as it stands after
  // the whole call.
  void run(const UpgradeEvents &list) {
    events << list;
    for (const UpgradeEvent &e : list) {
      switch (e.kind) {
        case UpgradeEvent::Connect:
          QVERIFY2(link == "none", "connect while a link exists");
          link = "attempt";
          break;
        case UpgradeEvent::Abandon:
          QVERIFY2(link == "attempt", "abandon without an attempt");
          link = "none";
          break;
        // Closed is taken from any link state.
        case UpgradeEvent::Closed:
          link = "none";
          break;
        // A frame is only taken when the link is open; a Send at any other moment fails the test.
        case UpgradeEvent::Send:
          QVERIFY2(link == "open", "a frame without a link");
          sent << e.frame();
          break;
        // Other kinds leave the link alone and only reach the presenter below.
        default:
          break;
      }
      for (const UpgradeShown &shown : presentUpgrade(e, session.outcome())) {
        switch (shown.kind) {
          case UpgradeShown::SetProgress:
            progress = shown.value;
            seen << QString("progress %1").arg(shown.value);
            break;
          case UpgradeShown::ShowText:
            // A panel line carries the shown value and the looked-up text, e.g. "panel 1:
            // Connected".
            seen << QString("panel %1: %2").arg(shown.value).arg(lang.GetLang(shown.key));
            break;
          case UpgradeShown::EnableButton:
          case UpgradeShown::DisableButton:
            button = shown.kind == UpgradeShown::EnableButton;
            seen << (button ? "button on" : "button off");
            break;
        }
      }
    }
  }

  // One event of a script: "click", "click:70000", "click:unreadable", "connecting",
  // "connected", "refused", "ready", "ack N", "bytes HEX", "dropped N" (a flood the link read
  // unseen), "timer", "drop", "error".
  void event(const QString &step) {
    // The first word picks the action; the rest, if any, is its argument.
    const QString name = step.section(' ', 0, 0);
    const QString arg = step.section(' ', 1);
    if (name.startsWith("click")) {
      // After "click:" comes the port: empty means the harness's port, "unreadable" means no port
      // could be read, and anything else is taken as a number, so "click:70000" reaches the
      // session out of range.
      const QString p = name.section(':', 1);
      const std::optional<qint64> clickPort =
          p == "unreadable" ? std::nullopt
                            : std::optional<qint64>(p.isEmpty() ? port : p.toLongLong());
      // The host is always the loopback address; whether a link follows depends only on the later
      // steps.
      run(session.startRequested("127.0.0.1", clickPort, image));
    } else if (name == "connecting") {
      run(session.connecting());
    } else if (name == "connected") {
      // connected and refused only make sense after an attempt; the harness moves the link before
      // telling the session, as a socket would have by then.
      QCOMPARE(link, "attempt");
      link = "open";
      run(session.connected(now));
    } else if (name == "refused") {
      QCOMPARE(link, "attempt");
      link = "none";
      run(session.linkLost());
    } else if (name == "ready") {
      // The ready answer, as one read; the rows show that more or fewer of the same byte, or an
      // ack split over two reads, are not taken as an answer.
      run(session.bytesArrived(QByteArray::fromHex("AAAAAAAA"), now));
    } else if (name == "ack") {
      const quint16 n = arg.toUShort();
      // An ack is 00 04 followed by the block number in two bytes, high byte first: "ack 28" gives
      // 00 04 00 1C.
      const char bytes[] = {0x00, 0x04, char(n >> 8), char(n & 0xFF)};
      run(session.bytesArrived(QByteArray(bytes, 4), now));
    } else if (name == "bytes") {
      // Raw bytes as one read, for answers the session must not take.
      run(session.bytesArrived(QByteArray::fromHex(arg.toLatin1()), now));
    } else if (name == "dropped") {
      // The session is told a count of bytes the link threw away unread; nothing is passed to
      // run().
      session.bytesDropped(arg.toLongLong());
    } else if (name == "timer") {
      QVERIFY2(timer(), "no deadline is set");
      // Jumps the clock exactly to the deadline, the first moment timePassed acts on, as
      // deadlineFollowsTheLastFrame shows with 299 against 300 ms.
      now = *session.deadline();
      run(session.timePassed(now));
    } else if (name == "drop" || name == "error") {  // closed by the device, or failed
      QCOMPARE(link, "open");
      link = "none";
      run(session.linkLost());
    } else {
      QFAIL(qPrintable("unknown step " + step));
    }
  }

  // Looks up the row for the session's situation and fails with the part's name and the step when
  // the harness's link, the session's upgrading flag, the timer or the button disagrees.
  void checkSituation(const QString &after) const {
    const Row &row = kSituations[session.situation()];
    const QString where = " after " + after;
    QVERIFY2(link == row.link, qPrintable("link" + where));
    QVERIFY2(session.upgrading() == row.upgrading, qPrintable("upgrading" + where));
    QVERIFY2(timer() == row.timer, qPrintable("timer" + where));
    QVERIFY2(button == row.button, qPrintable("button" + where));
  }
};

// "HEADER@offset+length": the header bytes, then that stretch of the image.
QByteArray expectedFrame(const QString &text, const QByteArray &image) {
  // "00030001@512+488" gives the four header bytes 00 03 00 01 followed by image bytes 512 to 999;
  // without '@', as for kHello, the header alone is the whole frame.
  const QByteArray header = QByteArray::fromHex(text.section('@', 0, 0).toLatin1());
  if (!text.contains('@')) return header;
  const QString stretch = text.section('@', 1);
  return header +
         image.mid(stretch.section('+', 0, 0).toLongLong(), stretch.section('+', 1).toLongLong());
}

QByteArray hex(const char *text) { return QByteArray::fromHex(text); }

// The three steps every transfer script begins with; the greeting frame kHello goes out on
// connected.
const char *const kConnect = "click, connecting, connected";
// What a user sees from those three steps.
const QStringList kGreeted = {"panel 1: Connecting", "panel 1: Connected", "button off"};
const QString kHello = "FFFFFFFFFFFF";
const QString kDone = "panel 0:  Upgrade complete.";
const QString kTimeout = "panel 0:  receive timeout!";
const QString kNoConn = "panel 1: Not Connected";
// How a script ends on an image of 2,000 bytes (blocks 0 to 3).
UpgradeOutcome outcomeOf(const QString &script) {
  Harness h;
  h.image = patternImage(2000);
  // Steps are split on ';' here, not on the ", " of the transitions scripts.
  for (const QString &step : script.split(';')) h.event(step);
  return h.session.outcome();
}
}  // namespace

using Seen = QStringList;

class UpgradeSessionTest : public QObject {
  Q_OBJECT
 private slots:
  // Every row is a script of events against one image; after every event the harness's view of
  // link, timer and button must match the situation the session says it is in.
  void transitions_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("seen");
    QTest::addColumn<QStringList>("frames");
    QTest::addColumn<int>("situation");
    const QString c = kConnect;

    // Progress is the sent block's offset over the image size, rounded down: block 1 at 512 of
    // 1000 shows 51. Completion sets it back to 0 before the button comes on.
    QTest::newRow("1000 bytes: 0, 51, then 0 at completion")
        << 1000ll << c + ", ready, ack 0, ack 1"
        << kGreeted + Seen{"progress 0", "progress 51", "progress 0", "button on", kDone, kNoConn}
        << Seen{kHello, "00030000@0+512", "00030001@512+488"} << int(UpgradeSession::Idle);
    QTest::newRow("1024 bytes: 0, 50, 100, then 0")
        << 1024ll << c + ", ready, ack 0, ack 1, ack 2"
        << kGreeted + Seen{"progress 0", "progress 50", "progress 100", "progress 0",
                           "button on",  kDone,         kNoConn}
        << Seen{kHello, "00030000@0+512", "00030001@512+512", "00030002"}
        << int(UpgradeSession::Idle);
    // One byte: block 0 holds it all, so ack 0 asks for block 1, past the end, and the transfer
    // completes.
    QTest::newRow("1 byte") << 1ll << c + ", ready, ack 0"
                            << kGreeted +
                                   Seen{"progress 0", "progress 0", "button on", kDone, kNoConn}
                            << Seen{kHello, "00030000@0+1"} << int(UpgradeSession::Idle);
    // Block 1 begins exactly at the end, so it goes as a header with no data and shows 100.
    QTest::newRow("512 bytes: header-only block 1")
        << 512ll << c + ", ready, ack 0, ack 1"
        << kGreeted + Seen{"progress 0", "progress 100", "progress 0", "button on", kDone, kNoConn}
        << Seen{kHello, "00030000@0+512", "00030001"} << int(UpgradeSession::Idle);
    // 512 of 513 rounds down to 99.
    QTest::newRow("513 bytes: one byte in block 1")
        << 513ll << c + ", ready, ack 0, ack 1"
        << kGreeted + Seen{"progress 0", "progress 99", "progress 0", "button on", kDone, kNoConn}
        << Seen{kHello, "00030000@0+512", "00030001@512+1"} << int(UpgradeSession::Idle);
    // Block 256 starts at 256 × 512 = 131072, 65.5% of 200000, shown as 65; its header carries
    // 0100.
    QTest::newRow("ack 255 asks for block 256")
        << 200000ll << c + ", ready, ack 255" << kGreeted + Seen{"progress 0", "progress 65"}
        << Seen{kHello, "00030000@0+512", "00030100@131072+512"}
        << int(UpgradeSession::AwaitingAnswer);
    // Block 29 starts at 14848, exactly 58% of 25600, with nothing to round.
    QTest::newRow("ack 28 of 25,600 bytes shows exactly 58")
        << 25600ll << c + ", ack 28" << kGreeted + Seen{"progress 58"}
        << Seen{kHello, "0003001D@14848+512"} << int(UpgradeSession::AwaitingAnswer);
    // An ack needs no ready before it: the session sends the block after the acked one.
    QTest::newRow("ack as the first answer skips ahead")
        << 1000ll << c + ", ack 0" << kGreeted + Seen{"progress 51"}
        << Seen{kHello, "00030001@512+488"} << int(UpgradeSession::AwaitingAnswer);
    QTest::newRow("ready in the middle starts again from block 0")
        << 1000ll << c + ", ready, ack 0, ready, ack 0, ack 1"
        << kGreeted + Seen{"progress 0", "progress 51", "progress 0", "progress 51",
                           "progress 0", "button on",   kDone,        kNoConn}
        << Seen{kHello, "00030000@0+512", "00030001@512+488", "00030000@0+512", "00030001@512+488"}
        << int(UpgradeSession::Idle);
    QTest::newRow("a repeated ack sends the same block again")
        << 1000ll << c + ", ready, ack 0, ack 0"
        << kGreeted + Seen{"progress 0", "progress 51", "progress 51"}
        << Seen{kHello, "00030000@0+512", "00030001@512+488", "00030001@512+488"}
        << int(UpgradeSession::AwaitingAnswer);
    // ack 9 asks for block 10, far past 1000 bytes, which completes the transfer with progress 0
    // and no block sent.
    QTest::newRow("ack far beyond completes with nothing sent")
        << 1000ll << c + ", ack 9" << kGreeted + Seen{"progress 0", "button on", kDone, kNoConn}
        << Seen{kHello} << int(UpgradeSession::Idle);
    // 65535 + 1 must not wrap in 16 bits to block 0; it is taken as past the end.
    QTest::newRow("ack 65535 completes instead of wrapping to block 0")
        << 1000ll << c + ", ready, ack 65535"
        << kGreeted + Seen{"progress 0", "progress 0", "button on", kDone, kNoConn}
        << Seen{kHello, "00030000@0+512"} << int(UpgradeSession::Idle);

    const Seen timedOut = kGreeted + Seen{kTimeout, "button on", kNoConn};
    // Reads that are not exactly a ready or an ack are ignored, so only the timer ends these
    // transfers.
    QTest::newRow("eight AA together are no answer")
        << 1000ll << c + ", bytes AAAAAAAAAAAAAAAA, timer" << timedOut << Seen{kHello}
        << int(UpgradeSession::Idle);
    QTest::newRow("an ack in two pieces is no answer")
        << 1000ll << c + ", bytes 0004, bytes 0000, timer" << timedOut << Seen{kHello}
        << int(UpgradeSession::Idle);
    QTest::newRow("five AA are no answer") << 1000ll << c + ", bytes AAAAAAAAAA, timer" << timedOut
                                           << Seen{kHello} << int(UpgradeSession::Idle);
    // With no timer step the session is still waiting at the end.
    QTest::newRow("a data header is no answer")
        << 1000ll << c + ", bytes 00030000" << kGreeted << Seen{kHello}
        << int(UpgradeSession::AwaitingAnswer);
    QTest::newRow("time-out keeps the bar at 51")
        << 1000ll << c + ", ready, ack 0, timer"
        << kGreeted + Seen{"progress 0", "progress 51", kTimeout, "button on", kNoConn}
        << Seen{kHello, "00030000@0+512", "00030001@512+488"} << int(UpgradeSession::Idle);

    // After the device closes, "Not Connected" shows at once, but the session keeps its deadline
    // and the button comes back only with the time-out; a later ready is ignored.
    QTest::newRow("device closes: connection lost, then the time-out")
        << 1000ll << c + ", ready, drop, timer"
        << kGreeted + Seen{"progress 0", kNoConn, kTimeout, "button on"}
        << Seen{kHello, "00030000@0+512"} << int(UpgradeSession::Idle);
    QTest::newRow("device closes: the button stays off until the time-out")
        << 1000ll << c + ", ready, drop, ready" << kGreeted + Seen{"progress 0", kNoConn}
        << Seen{kHello, "00030000@0+512"} << int(UpgradeSession::ConnectionLost);
    QTest::newRow("socket failure during a transfer")
        << 1000ll << c + ", ready, error, timer"
        << kGreeted + Seen{"progress 0", kNoConn, kTimeout, "button on"}
        << Seen{kHello, "00030000@0+512"} << int(UpgradeSession::Idle);

    const Seen halted = kGreeted + Seen{"progress 0", "button on"};
    // An empty image halts at the first ready with nothing sent and the link left open; later
    // answers are dropped until the link goes or a click comes.
    QTest::newRow("empty image halts with the link open")
        << 0ll << c + ", ready" << halted << Seen{kHello}
        << int(UpgradeSession::HaltedWhileConnected);
    QTest::newRow("halted drops answers")
        << 0ll << c + ", ready, ready, ack 0, ack 7" << halted << Seen{kHello}
        << int(UpgradeSession::HaltedWhileConnected);
    QTest::newRow("halted, then the device closes")
        << 0ll << c + ", ready, drop" << halted + Seen{kNoConn} << Seen{kHello}
        << int(UpgradeSession::Idle);
    QTest::newRow("halted, then a socket failure")
        << 0ll << c + ", ready, error" << halted + Seen{kNoConn} << Seen{kHello}
        << int(UpgradeSession::Idle);
    // A click while halted first closes the old link, then connects again and greets anew.
    QTest::newRow("halted, then a click connects anew")
        << 0ll << c + ", ready, " + c << halted + Seen{kNoConn} + kGreeted << Seen{kHello, kHello}
        << int(UpgradeSession::AwaitingAnswer);
    // An unreadable port still closes the halted link but starts nothing.
    QTest::newRow("halted, then a click with an unreadable port only closes")
        << 0ll << c + ", ready, click:unreadable" << halted + Seen{kNoConn} << Seen{kHello}
        << int(UpgradeSession::Idle);

    QTest::newRow("connection refused")
        << 1000ll << "click, connecting, refused" << Seen{"panel 1: Connecting", kNoConn} << Seen{}
        << int(UpgradeSession::Idle);
    // A click followed straight by refused: without the connecting step no "Connecting" shows.
    QTest::newRow("empty host: no connecting stage")
        << 1000ll << "click, refused" << Seen{kNoConn} << Seen{} << int(UpgradeSession::Idle);
    // The first attempt's Connecting is seen, then a full greeting for the second.
    QTest::newRow("a click while connecting abandons the attempt")
        << 1000ll << "click, connecting, click, connecting, connected"
        << kGreeted.mid(0, 1) + kGreeted << Seen{kHello} << int(UpgradeSession::AwaitingAnswer);
    // The click is ignored mid-transfer: nothing more is seen or sent.
    QTest::newRow("a click during a transfer is not taken")
        << 1000ll << c + ", ready, click" << kGreeted + Seen{"progress 0"}
        << Seen{kHello, "00030000@0+512"} << int(UpgradeSession::AwaitingAnswer);
    QTest::newRow("a click after completion starts over")
        << 1ll << c + ", ready, ack 0, " + c
        << kGreeted + Seen{"progress 0", "progress 0", "button on", kDone, kNoConn} + kGreeted
        << Seen{kHello, "00030000@0+1", kHello} << int(UpgradeSession::AwaitingAnswer);

    const QString range = "panel 0: The port must be a number from 1 to 65535.";
    // Ports outside 1 to 65535 are refused before any connection; 65536 is refused, not wrapped to
    // 0.
    QTest::newRow("port 0 refused")
        << 1000ll << "click:0" << Seen{range} << Seen{} << int(UpgradeSession::Idle);
    QTest::newRow("port 65536 refused, not wrapped")
        << 1000ll << "click:65536" << Seen{range} << Seen{} << int(UpgradeSession::Idle);
    QTest::newRow("port 65535 accepted")
        << 1000ll << "click:65535, connecting" << Seen{"panel 1: Connecting"} << Seen{}
        << int(UpgradeSession::Connecting);
    // 65,535 blocks × 512 = 33,553,920 bytes is refused; one byte less fits in blocks 0 to 65534.
    QTest::newRow("image of 65,535 blocks refused before connecting")
        << 33553920ll << "click" << Seen{"panel 0: Image too large to send: it must be shorter than "
                                        "33,553,920 bytes."}
        << Seen{} << int(UpgradeSession::Idle);
    QTest::newRow("largest image accepted")
        << 33553919ll << "click, connecting" << Seen{"panel 1: Connecting"} << Seen{}
        << int(UpgradeSession::Connecting);
  }
  void transitions() {
    QFETCH(qint64, size);
    QFETCH(QString, script);
    QFETCH(QStringList, seen);
    QFETCH(QStringList, frames);
    QFETCH(int, situation);
    Harness h;
    h.image = patternImage(size);
    h.checkSituation("start");
    for (const QString &step : script.split(", ")) {
      h.event(step);
      // Stops at the first failed step, so the report names that step instead of a chain of later
      // mismatches.
      if (QTest::currentTestFailed()) return;
      h.checkSituation(step);
      if (QTest::currentTestFailed()) return;
    }
    QCOMPARE(h.seen, seen);
    // Counts first, so a missing or extra frame shows as such before the contents are compared.
    QCOMPARE(h.sent.size(), frames.size());
    for (qsizetype i = 0; i < frames.size(); ++i)
      QVERIFY2(h.sent[i] == expectedFrame(frames[i], h.image), qPrintable(frames[i]));
    QCOMPARE(int(h.session.situation()), situation);
  }

  // The frame each request gets: the block's stretch of the image behind its header, the header
  // alone for a block that begins exactly at the end, nothing past the end (the transfer is over).
  void blockFrames_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<quint32>("block");
    QTest::addColumn<QByteArray>("header");  // empty: no frame, the transfer is complete
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<qint64>("length");
    // Block n starts at n × 512, its header is 0003 followed by n in two bytes, and its length is
    // what is left of the image, up to 512.
    QTest::newRow("1000: block 0 full") << 1000ll << 0u << hex("00030000") << 0ll << 512ll;
    QTest::newRow("1000: block 1 short") << 1000ll << 1u << hex("00030001") << 512ll << 488ll;
    QTest::newRow("1000: block 2 past the end") << 1000ll << 2u << QByteArray() << 0ll << 0ll;
    QTest::newRow("1024: block 2 header only") << 1024ll << 2u << hex("00030002") << 1024ll << 0ll;
    QTest::newRow("1024: block 3 past the end") << 1024ll << 3u << QByteArray() << 0ll << 0ll;
    QTest::newRow("1: block 0 one byte") << 1ll << 0u << hex("00030000") << 0ll << 1ll;
    QTest::newRow("1: block 1 past the end") << 1ll << 1u << QByteArray() << 0ll << 0ll;
    QTest::newRow("512: block 1 header only") << 512ll << 1u << hex("00030001") << 512ll << 0ll;
    QTest::newRow("513: block 1 one byte") << 513ll << 1u << hex("00030001") << 512ll << 1ll;
    QTest::newRow("200000: block 256") << 200000ll << 256u << hex("00030100") << 131072ll << 512ll;
    // An empty image cannot be cut: the session halts at the first request and sends nothing.
    QTest::newRow("0: nothing to cut") << 0ll << 0u << QByteArray() << 0ll << 0ll;
    // The last block of the largest image, 65534, starts at 33553408 and holds the final 511
    // bytes.
    QTest::newRow("largest: last block short")
        << 33553919ll << 65534u << hex("0003FFFE") << 33553408ll << 511ll;
    QTest::newRow("largest: block 65535 past the end")
        << 33553919ll << 65535u << QByteArray() << 0ll << 0ll;
  }
  void blockFrames() {
    QFETCH(qint64, size);
    QFETCH(quint32, block);
    QFETCH(QByteArray, header);
    QFETCH(qint64, offset);
    QFETCH(qint64, length);
    Harness h;
    h.image = patternImage(size);
    for (const QString &step : QString(kConnect).split(", ")) h.event(step);
    // Drops the greeting so only the frame for this request is compared.
    h.sent.clear();
    // Block 0 is asked for by ready, any later block by an ack of the block before it.
    h.event(block == 0 ? QString("ready") : QString("ack %1").arg(block - 1));
    const QList<QByteArray> frames = header.isEmpty()
                                         ? QList<QByteArray>()
                                         : QList<QByteArray>{header + h.image.mid(offset, length)};
    QCOMPARE(h.sent, frames);
  }

  // The two message sequences, byte for byte, as one stream each way.
  void messageSequences_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("answers");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray image = patternImage(1024);
    // The stream is the greeting, then each block's header and data back to back.
    QTest::newRow("1000 bytes") << 1000ll << "ready, ack 0, ack 1"
                                << QByteArray::fromHex(
                                       "FFFFFFFFFFFF"
                                       "00030000") +
                                       image.left(512) + QByteArray::fromHex("00030001") +
                                       image.mid(512, 488);
    QTest::newRow("1024 bytes") << 1024ll << "ready, ack 0, ack 1, ack 2"
                                << QByteArray::fromHex(
                                       "FFFFFFFFFFFF"
                                       "00030000") +
                                       image.left(512) + QByteArray::fromHex("00030001") +
                                       image.mid(512, 512) + QByteArray::fromHex("00030002");
  }
  void messageSequences() {
    QFETCH(qint64, size);
    QFETCH(QString, answers);
    QFETCH(QByteArray, expected);
    Harness h;
    h.image = patternImage(size);
    // The connect steps and the answers run as one script.
    for (const QString &step : QString(kConnect).split(", ") + answers.split(", ")) h.event(step);
    QCOMPARE(h.sent.join(), expected);
    QCOMPARE(h.link, "none");  // the client closed after the last answer
  }

  // The events themselves, in the order the adapter and the presenter take them.
  void eventOrder_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("events");
    const QString c = kConnect, greeted = "Connect Connecting Connected Send";
    // BlockSent carries the block and its offset; after the last block come Ended and then Closed.
    QTest::newRow("complete") << c + ", ready, ack 0, ack 1"
                              << greeted + " Send BlockSent:0:0 Send BlockSent:1:512 Ended Closed";
    QTest::newRow("time-out") << c + ", timer" << greeted + " TimedOut Ended Closed";
    // Here Closed comes from the device, so Ended follows it and the time-out is the last event.
    QTest::newRow("device closes, then the deadline")
        << c + ", ready, drop, timer" << greeted + " Send BlockSent:0:0 Closed Ended TimedOut";
    QTest::newRow("restart") << c + ", ready, ack 0, ready"
                             << greeted +
                                    " Send BlockSent:0:0 Send BlockSent:1:512 Restart Send "
                                    "BlockSent:0:0";
    QTest::newRow("refused connection") << "click, connecting, refused"
                                        << "Connect Connecting Closed Ended";
    QTest::newRow("a click abandons the attempt") << "click, connecting, click"
                                                  << "Connect Connecting Abandon Connect";
    QTest::newRow("a port out of range ends at the click") << "click:0"
                                                           << "Ended";
  }
  void eventOrder() {
    QFETCH(QString, script);
    QFETCH(QString, events);
    // Indexed by the event kind, so the names must stay in the order of UpgradeEvent's kinds.
    static const char *const names[] = {"Connect",   "Abandon", "Connecting", "Connected", "Send",
                                        "BlockSent", "Restart", "Closed",     "TimedOut",  "Ended"};
    Harness h;
    h.image = patternImage(1000);
    for (const QString &step : script.split(", ")) h.event(step);
    QStringList seen;
    for (const UpgradeEvent &e : h.events) {
      QString name = names[e.kind];
      if (e.kind == UpgradeEvent::BlockSent) {
        name += QString(":%1:%2").arg(e.block).arg(e.offset);
        // Every BlockSent reports the whole image size.
        QCOMPARE(e.total, 1000);
      }
      seen << name;
    }
    QCOMPARE(seen.join(' '), events);
  }

  // The time comes in as a value: the deadline is the answer time after the last frame, and
  // telling the session the time before it changes nothing.
  void deadlineFollowsTheLastFrame() {
    using namespace std::chrono;
    Harness h;
    h.image = patternImage(2000);
    // 300 ms to answer, set before the click.
    h.session.setAnswerTime(milliseconds(300));
    h.event("click");
    h.event("connecting");
    const auto connectedAt = h.now;
    h.event("connected");
    // The greeting goes out on connected, so the first deadline is counted from that moment.
    QCOMPARE(h.session.deadline(), connectedAt + milliseconds(300));
    h.now += milliseconds(250);
    h.event("ready");
    // The ready sent block 0, so the deadline moves to 300 ms past this later time.
    QCOMPARE(h.session.deadline(), h.now + milliseconds(300));
    h.event("bytes 0003");  // no answer: the deadline stands
    QCOMPARE(h.session.deadline(), h.now + milliseconds(300));
    // One millisecond short changes nothing and gives no events.
    QVERIFY(h.session.timePassed(h.now + milliseconds(299)).isEmpty());
    QCOMPARE(h.session.situation(), UpgradeSession::AwaitingAnswer);
    h.run(h.session.timePassed(h.now + milliseconds(300)));
    QCOMPARE(h.session.outcome().kind, UpgradeOutcome::Timeout);
    QVERIFY(!h.session.deadline());
    QVERIFY(h.button);
  }

  // A build that finishes during a transfer must not change what it sends; a build that
  // finishes while connecting is what the new connection sends.
  void imageTakenWhenConnected() {
    Harness h;
    h.image = patternImage(1000);
    h.event("click");
    // Set after the click but before connected, so the 600-byte image is the one sent.
    h.session.setImage(patternImage(600));
    h.event("connected");
    h.event("ready");
    // Set mid-transfer, so it is ignored and the transfer keeps its 600 bytes.
    h.session.setImage(patternImage(5000));
    h.event("ack 0");
    h.event("ack 1");
    QCOMPARE(h.sent.size(), 3);
    // Block 1 of the 600-byte image is its last 88 bytes; the 5000-byte image would have put 512
    // here.
    QCOMPARE(h.sent[2], QByteArray::fromHex("00030001") + patternImage(600).mid(512));
    QCOMPARE(h.seen.last(), kNoConn);
    QVERIFY(h.seen.contains(kDone));
  }

  // Whatever happens, once nothing waits for the device the button is on.
  void buttonNeverLeftDisabled_data() {
    QTest::addColumn<QString>("script");
    // ack 1 with no ack 0 before it asks for block 2, past a 700-byte image, and completes.
    QTest::newRow("completion") << QString(kConnect) + ", ready, ack 1";
    QTest::newRow("time-out") << QString(kConnect) + ", timer";
    QTest::newRow("lost, then time-out") << QString(kConnect) + ", drop, timer";
    QTest::newRow("failure, then time-out") << QString(kConnect) + ", error, timer";
    QTest::newRow("refused") << "click, connecting, refused";
  }
  void buttonNeverLeftDisabled() {
    QFETCH(QString, script);
    Harness h;
    h.image = patternImage(700);
    for (const QString &step : script.split(", ")) h.event(step);
    QVERIFY(h.button);
    QVERIFY(!h.timer());
    QVERIFY(!h.session.upgrading());
  }

  // How each transfer ended, as the command line tells it. Image of 2000 bytes: blocks 0..3.
  void outcomes_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("figures");  // asked, confirmed, sent bytes, frames, restarts
    const QString start = "click;connecting;connected;";
    // ack 3 asks for block 4, past the end of 2000 bytes, and completes; asked counts that
    // request, 4, and the four data frames leave out the greeting.
    QTest::newRow("complete") << start + "ready;ack 0;ack 1;ack 2;ack 3"
                              << int(UpgradeOutcome::Complete) << "4 2000 2000 4 0";
    QTest::newRow("restarted, then complete") << start + "ready;ack 0;ready;ack 0;ack 1;ack 2;ack 3"
                                              << int(UpgradeOutcome::Complete) << "4 2000 2000 6 1";
    // 00047FFF is an ack of 32767, asking for block 32768, far beyond the four; the transfer ends
    // early without a data frame, while the confirmed bytes stop at the image's 2000.
    QTest::newRow("past the end right after the greeting")
        << start + "bytes 00047FFF" << int(UpgradeOutcome::EndedEarly) << "32768 2000 0 0 0";
    // Skipping from block 0 to block 3 and then asking past the end counts as ending early, though
    // the last block sent reached byte 2000.
    QTest::newRow("past the end after a skip")
        << start + "ready;ack 2;ack 3" << int(UpgradeOutcome::EndedEarly) << "4 2000 2000 2 0";
    // Sent bytes go back to 512 with the restart: they follow the end of the last block sent, not
    // a sum.
    QTest::newRow("restart, then past the end")
        << start + "ready;ack 0;ack 1;ack 2;ready;ack 3" << int(UpgradeOutcome::EndedEarly)
        << "4 2000 512 5 1";
    // Blocks 0 to 2 went, 1536 bytes, but only 1024 were confirmed by ack 1.
    QTest::newRow("device closes mid-way")
        << start + "ready;ack 0;ack 1;drop" << int(UpgradeOutcome::DeviceClosed)
        << "2 1024 1536 3 0";
    // After the reset the outcome stays DeviceClosed; the later timer does not turn it into a
    // time-out.
    QTest::newRow("reset mid-way, the timer later changes nothing")
        << start + "ready;ack 0;error;timer" << int(UpgradeOutcome::DeviceClosed)
        << "1 512 1024 2 0";
    QTest::newRow("no answer to the greeting")
        << start + "timer" << int(UpgradeOutcome::Timeout) << "0 0 0 0 0";
    QTest::newRow("no answer to block 1")
        << start + "ready;ack 0;timer" << int(UpgradeOutcome::Timeout) << "1 512 1024 2 0";
    QTest::newRow("connection refused")
        << "click;connecting;refused" << int(UpgradeOutcome::NotConnected) << "0 0 0 0 0";
    QTest::newRow("port out of range")
        << "click:70000" << int(UpgradeOutcome::Refused) << "0 0 0 0 0";
    // Every transfer ends: past 3 restarts, or 4 frames for each block of the image, the
    // session stops it and closes, and the link is gone (a "drop" would find none).
    QTest::newRow("restarted 3 times, then complete")
        << start + "ready;ack 0;ready;ack 0;ready;ack 0;ready;ack 0;ack 1;ack 2;ack 3"
        << int(UpgradeOutcome::Complete) << "4 2000 2000 10 3";
    // The fourth ready is stopped: restarts reach 4, nothing more is sent, and asked and confirmed
    // are back at 0 from the restart.
    QTest::newRow("a fourth restart is stopped")
        << start + "ready;ack 0;ready;ack 0;ready;ack 0;ready;ack 0;ready"
        << int(UpgradeOutcome::Looping) << "0 0 1024 8 4";
    // Five readys: the first sends block 0, the next three restart it, and the fourth restart is
    // stopped.
    QTest::newRow("every block answered with Ready")
        << start + QString("ready;").repeated(5).chopped(1) << int(UpgradeOutcome::Looping)
        << "0 0 512 4 4";
    // Block 1 asked for again and again: the cap of 16 frames for this four-block image stops it,
    // with no restart counted.
    QTest::newRow("the same block asked for again and again")
        << start + "ready;" + QString("ack 0;").repeated(16).chopped(1)
        << int(UpgradeOutcome::Looping) << "1 512 1024 16 0";
    // A click after a time-out sets the outcome back to running, with every figure at 0.
    QTest::newRow("a new click starts afresh")
        << start + "timer;click" << int(UpgradeOutcome::Running) << "0 0 0 0 0";
  }
  // A flood counts whole, what the link dropped unseen too: a report says what came.
  void strayBytesCountWhatCame_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<qint64>("stray");
    const QString start = "click;connecting;connected;ready;";
    // Two bytes read plus 1048576 thrown away make 1048578.
    QTest::newRow("a flood") << start + "bytes 0102;dropped 1048576;timer" << qint64(1048578);
    // Bytes that arrive after completion are not counted.
    QTest::newRow("after the end, nothing")
        << start + "ack 0;ack 1;ack 2;ack 3;dropped 9" << qint64(0);
  }
  void strayBytesCountWhatCame() {
    QFETCH(QString, script);
    QTEST(outcomeOf(script).strayBytes, "stray");
  }

  // A device that refuses an image it took whole leaves the last block unconfirmed; only then,
  // and only when every block went in turn, is the ending marked so.
  void lastUnconfirmed_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("unconfirmed");
    const QString start = "click;connecting;connected;ready;";
    const QString all = start + "ack 0;ack 1;ack 2;";
    // Blocks 0 to 3 went in turn and only block 3 went unanswered, whether the device then closes
    // or stays silent.
    QTest::newRow("closed after the last block") << all + "drop" << true;
    QTest::newRow("silent after the last block") << all + "timer" << true;
    QTest::newRow("closed before the last block") << start + "ack 0;ack 1;drop" << false;
    QTest::newRow("complete") << all + "ack 3" << false;
    // Jumping straight to block 3 does not count: blocks 1 and 2 never went.
    QTest::newRow("the last block asked for out of turn") << start + "ack 2;drop" << false;
    // A restart breaks the turn even though every block was sent before it.
    QTest::newRow("restarted, then the last block") << all + "ready;ack 2;drop" << false;
  }
  void lastUnconfirmed() {
    QFETCH(QString, script);
    QTEST(outcomeOf(script).lastUnconfirmed, "unconfirmed");
  }

  void outcomes() {
    QFETCH(QString, script);
    QFETCH(int, kind);
    QFETCH(QString, figures);
    Harness h;
    h.image = patternImage(2000);
    for (const QString &step : script.split(';')) h.event(step);
    const UpgradeOutcome &o = h.session.outcome();
    QCOMPARE(int(o.kind), kind);
    QCOMPARE(QString("%1 %2 %3 %4 %5")
                 .arg(o.asked)
                 .arg(o.confirmedBytes)
                 .arg(o.sentBytes)
                 .arg(o.framesSent)
                 .arg(o.restarts),
             figures);
    // 2000 bytes need 4 blocks of 512, whatever the script.
    QCOMPARE(o.imageBlocks, 4u);
  }
};

QTEST_GUILESS_MAIN(UpgradeSessionTest)
#include "upgrade_session_test.moc"
