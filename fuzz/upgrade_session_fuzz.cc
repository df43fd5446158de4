// Random event sequences through the upgrade session, carried out by a model of the adapter and
// shown through the presenter, on a clock of the model's own: only events the socket could
// deliver in the model's state are delivered, and the time moves by random steps. After every
// event the model checks what a user and a device rely on:
//   - a DataFrame is the block the last answer asked for, lies within the image the connection
//     took, and carries exactly the image's bytes at its offset;
//   - nothing is sent without an open link, and at most one frame per event;
//   - the situation the session reports matches the link, deadline and button its events left;
//   - the deadline is the answer time after the last frame, and the time before it changes
//     nothing;
//   - the button is disabled only while a deadline is set, so a transfer always ends: the
//     deadline passing, or the request past the end, leaves the session idle with the button
//     enabled; and each click ends at most once.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "core/protocol.h"
#include "core/upgrade_session.h"
#include "gui/upgrade_presenter.h"

using namespace protocol;

namespace {
void check(bool ok, const char *what) {
  if (ok) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

// One buffer for every image, so that even the largest cost nothing per run: an image of n
// bytes is the first n bytes of it, each block different from the next.
QByteArray image(qint64 size) {
  static const QByteArray bytes = [] {
    QByteArray b(kTooBigImage + 1, Qt::Uninitialized);
    char *p = b.data();  // not b[i]: 33 million checked accesses took a second at every start
    for (qint64 i = 0; i < b.size(); ++i) p[i] = char((i * 7 + i / 512) % 251);
    return b;
  }();
  return QByteArray::fromRawData(bytes.constData(), qsizetype(size));
}

// Floods are cut from one buffer per byte value, made on first use: filling tens of kilobytes
// afresh for every flood was the target's largest cost.
constexpr qsizetype kLongestFlood = 70000;
QByteArray flood(quint8 byte, qsizetype length) {
  static QByteArray buffers[256];
  QByteArray &buffer = buffers[byte];
  if (buffer.isEmpty()) buffer = QByteArray(kLongestFlood, char(byte));
  return QByteArray::fromRawData(buffer.constData(), length);
}

qint64 pickSize(FuzzedDataProvider &in) {
  switch (in.ConsumeIntegralInRange(0, 6)) {
    case 0:
      return 0;
    case 1:
      return in.ConsumeIntegralInRange<qint64>(1, 1100);
    case 2:  // around a multiple of the block size
      return 512 * in.ConsumeIntegralInRange<qint64>(1, 8) + in.ConsumeIntegralInRange(-1, 1);
    case 3:  // the largest images that can be sent, and the smallest that cannot
      return kTooBigImage + in.ConsumeIntegralInRange<qint64>(-600, 1);
    default:
      return in.ConsumeIntegralInRange<qint64>(0, 200000);
  }
}

QByteArray pickBatch(FuzzedDataProvider &in, qint64 imageSize) {
  switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0:
      return ReadyFrame();
    case 1:
      return AckFrame(in.ConsumeIntegral<quint16>());
    case 2: {  // acks about the end of the image, where the transfer completes
      const qint64 last = imageSize / kBlockSize;
      return AckFrame(quint16(last + in.ConsumeIntegralInRange(-2, 1)));
    }
    case 3: {  // a flood: far more than one answer
      const qsizetype length = in.ConsumeIntegralInRange<qsizetype>(5, kLongestFlood);
      return flood(in.ConsumeIntegral<quint8>(), length);
    }
    default: {
      const std::string bytes = in.ConsumeRandomLengthString(12);
      return bytes.empty() ? QByteArray(1, '\0')
                           : QByteArray(bytes.data(), qsizetype(bytes.size()));
    }
  }
}

const QString kHost = QStringLiteral("device");
constexpr std::chrono::milliseconds kAnswerTimeAndMore{3001};

// The texts the session may show, by their place in this list; -1 for any other.
enum Text { NowConn, YesConn, NoConn, UpOk, RcvOut, PortRange, UpTooBig, UpLoop };
int textIndex(const QString &key) {
  static const char *const keys[] = {"lang_NowConn",  "lang_YesConn", "lang_NoConn",
                                     "lang_UpOk",     "lang_RcvOut",  "lang_PortRange",
                                     "lang_UpTooBig", "lang_UpLoop"};
  for (int i = 0; i < int(std::size(keys)); ++i)
    if (key == QLatin1String(keys[i])) return i;
  return -1;
}

struct Adapter {
  enum class Link { None, Attempt, Open };
  using Clock = UpgradeSession::Clock;
  static constexpr std::chrono::milliseconds kAnswerTime{3000};
  UpgradeSession session;
  Link link = Link::None;
  bool button = true;
  Clock::time_point now = Clock::time_point(std::chrono::hours(1));
  QByteArray clicked;   // the image of the click being handled
  QByteArray next;      // what the session will send on its next connection
  QByteArray transfer;  // what the open connection sends
  std::optional<quint32> asked;
  bool greeting = false;  // a HelloFrame may go out now
  int sends = 0;          // frames sent by the current event
  int endings = 0;        // Ended since the last click
  unsigned shown = 0;     // texts shown by the current event: bit panel * 8 + text

  void begin() {
    sends = 0;
    shown = 0;
  }
  bool showed(int panel, Text text) const { return shown & (1u << (panel * 8 + text)); }

  void carryOut(const UpgradeEvents &events) {
    for (const UpgradeEvent &e : events) {
      switch (e.kind) {
        case UpgradeEvent::Connect:
          check(link == Link::None, "connect with a link already there");
          check(e.port >= 1, "connect to port 0");
          check(clicked.size() < kTooBigImage, "connect with an image too big to number");
          link = Link::Attempt;
          break;
        case UpgradeEvent::Abandon:
          check(link == Link::Attempt, "abandon without an attempt");
          link = Link::None;
          break;
        case UpgradeEvent::Closed:
          link = Link::None;
          break;
        case UpgradeEvent::Send:
          check(link == Link::Open, "send without an open link");
          check(++sends == 1, "two frames for one event");
          check(session.deadline() == now + kAnswerTime, "a frame without its deadline");
          if (e.bytes == HelloFrame()) {
            check(greeting, "a greeting that is not the connection's first frame");
            break;
          }
          checkDataFrame(e.frame());
          break;
        case UpgradeEvent::Ended:
          check(++endings == 1, "a click that ended twice");
          check(session.outcome().kind != UpgradeOutcome::Running, "ended, still running");
          break;
        case UpgradeEvent::Connecting:
        case UpgradeEvent::Connected:
        case UpgradeEvent::BlockSent:
        case UpgradeEvent::Restart:
        case UpgradeEvent::TimedOut:
          break;
      }
      for (const UpgradeShown &a : presentUpgrade(e, session.outcome())) {
        switch (a.kind) {
          case UpgradeShown::SetProgress:
            check(a.value >= 0 && a.value <= 100, "progress out of 0..100");
            break;
          case UpgradeShown::ShowText: {
            const int text = textIndex(a.key);
            check((a.value == 0 || a.value == 1) && text >= 0, "unknown text or panel");
            shown |= 1u << (a.value * 8 + text);
            break;
          }
          case UpgradeShown::EnableButton:
            check(!button, "button enabled twice");
            button = true;
            break;
          case UpgradeShown::DisableButton:
            check(button, "button disabled twice");
            button = false;
            break;
        }
      }
    }
  }

  void checkDataFrame(const QByteArray &frame) {
    check(frame.size() >= kHeaderSize && frame[0] == 0 && frame[1] == 3, "not a DataFrame");
    const quint32 block = quint8(frame[2]) << 8 | quint8(frame[3]);
    check(asked && *asked == block, "a block nobody asked for");
    const qint64 offset = qint64(block) * kBlockSize, size = transfer.size();
    check(size > 0 && offset <= size, "a block past the image");
    const qint64 length = std::min(kBlockSize, size - offset);
    check(frame.size() == kHeaderSize + length, "payload of the wrong length");
    check(std::memcmp(frame.constData() + kHeaderSize, transfer.constData() + offset,
                      size_t(length)) == 0,
          "payload differs from the image");
  }

  // The situation the session reports is the one its events left.
  void checkState() const {
    const bool timer = session.deadline().has_value();
    check(session.takesClicks() == button, "button differs from the session's");
    check(session.upgrading() == !button, "upgrading() differs from the button");
    check(button || timer, "button left disabled with no deadline to end the transfer");
    check(session.wantsLink() == (link != Link::None), "the link differs from the session's");
    using S = UpgradeSession;
    switch (session.situation()) {
      case S::Idle:
        check(link == Link::None && !timer && button, "idle, but not");
        break;
      case S::Connecting:
        check(link == Link::Attempt && !timer && button, "connecting, but not");
        break;
      case S::AwaitingAnswer:
        check(link == Link::Open && timer && !button, "awaiting an answer, but not");
        break;
      case S::HaltedWhileConnected:
        check(link == Link::Open && !timer && button, "halted while connected, but not");
        break;
      case S::ConnectionLost:
        check(link == Link::None && timer && !button, "connection lost, but not");
        break;
    }
  }

  // The time moves on by `step`; past the deadline, the transfer ends.
  void timePasses(std::chrono::milliseconds step) {
    begin();
    const std::optional<Clock::time_point> deadline = session.deadline();
    now += step;
    const UpgradeEvents events = session.timePassed(now);
    if (!deadline || now < *deadline) {
      check(events.isEmpty(), "the time before the deadline acted on");
      return;
    }
    carryOut(events);
    check(showed(0, RcvOut), "a time-out without its text");
    check(session.situation() == UpgradeSession::Idle, "a time-out that does not end in idle");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  Adapter m;
  using Link = Adapter::Link;
  for (int events = 0; events < 400 && in.remaining_bytes() > 0; ++events) {
    m.begin();
    switch (in.ConsumeIntegralInRange(0, 8)) {
      case 0: {  // the click
        std::optional<qint64> port;
        switch (in.ConsumeIntegralInRange(0, 5)) {
          case 0:
            break;  // the port text could not be read
          case 1:
            port = in.PickValueInArray<qint64>({0, -1, 65536, 70000});
            break;
          default:
            port = in.ConsumeIntegralInRange<qint64>(1, 65535);
        }
        const QByteArray img = image(pickSize(in));
        const bool enabled = m.button;
        m.clicked = img;
        const UpgradeEvents events = m.session.startRequested(kHost, port, img);
        if (!enabled) check(events.isEmpty(), "a disabled button took a click");
        if (enabled) m.endings = 0;
        m.carryOut(events);
        const bool connects = m.link == Link::Attempt;
        if (connects) m.next = img;
        if (enabled && port && (*port < 1 || *port > 65535))
          check(!connects && m.showed(0, PortRange), "a port out of range used");
        else if (enabled && port && img.size() >= kTooBigImage)
          check(!connects && m.showed(0, UpTooBig), "an image too big sent");
        else if (enabled && port)
          check(connects, "a valid click that does not connect");
        break;
      }
      case 1:  // a build finished: the next connection sends its image
        m.next = image(pickSize(in));
        m.session.setImage(m.next);
        break;
      case 2:
        if (m.link == Link::Attempt) m.carryOut(m.session.connecting());
        break;
      case 3:
        if (m.link == Link::Attempt) {
          m.link = Link::Open;
          m.transfer = m.next;
          m.greeting = true;
          m.carryOut(m.session.connected(m.now));
          m.greeting = false;
          if (m.transfer.size() < kTooBigImage)
            check(m.sends == 1 && m.session.situation() == UpgradeSession::AwaitingAnswer,
                  "connected without a greeting");
          else
            check(m.link == Link::None && m.showed(0, UpTooBig),
                  "a replaced image too big not refused");
        }
        break;
      case 4:
        if (m.link == Link::Open) {
          const QByteArray batch = pickBatch(in, m.transfer.size());
          const bool awaiting = m.session.situation() == UpgradeSession::AwaitingAnswer;
          const Answer answer = classifyAnswer(batch);
          const UpgradeEvents events = m.session.bytesArrived(batch, m.now);
          if (!awaiting || answer.kind == Answer::None) {
            check(events.isEmpty(), "bytes that are no answer, or came unasked, acted on");
            break;
          }
          m.asked = nextBlock(answer);
          m.carryOut(events);
          const qint64 L = m.transfer.size();
          if (m.session.outcome().kind == UpgradeOutcome::Looping)
            // A device that keeps asking is stopped: no block, the link closed, the button on.
            check(m.session.situation() == UpgradeSession::Idle && m.showed(0, UpLoop) &&
                      m.sends == 0 && m.link == Link::None,
                  "a device that keeps asking, stopped but not ended");
          else if (qint64(blockOffset(*m.asked)) > L)
            check(
                m.session.situation() == UpgradeSession::Idle && m.showed(0, UpOk) && m.sends == 0,
                "a request past the end that does not complete");
          else if (L == 0)
            check(m.session.situation() == UpgradeSession::HaltedWhileConnected && m.sends == 0,
                  "an empty image that does not halt");
          else
            check(m.sends == 1 && m.session.situation() == UpgradeSession::AwaitingAnswer,
                  "an answer without its block");
        }
        break;
      case 5:  // the time moves on, to around the deadline or anywhere
        m.timePasses(std::chrono::milliseconds(in.ConsumeBool()
                                                   ? in.ConsumeIntegralInRange(2990, 3010)
                                                   : in.ConsumeIntegralInRange(0, 10000)));
        break;
      case 6:  // the device closes the connection, or the attempt fails
      case 7:
        if (m.link != Link::None) {
          m.link = Link::None;
          m.carryOut(m.session.linkLost());
          check(m.session.situation() != UpgradeSession::Connecting,
                "still connecting after a failure");
        }
        break;
      case 8:  // a loss with no link: a socket that was already gone
        if (m.link == Link::None) check(m.session.linkLost().isEmpty(), "a loss of no link");
        break;
    }
    m.checkState();
  }
  // However the sequence ended, the deadline that stands ends the transfer and gives the button
  // back.
  if (m.session.deadline()) m.timePasses(kAnswerTimeAndMore);
  m.checkState();
  check(m.button, "button left disabled");
  return 0;
}
