// Random event sequences through the upgrade session, carried out by a model of the adapter: a
// Close of an open link reports disconnected() nested inside it, as the socket does, and only
// events the socket and timer could deliver in the model's state are delivered. After every
// event the model checks what a user and a device rely on:
//   - a DataFrame is the block the last answer asked for, lies within the image the connection
//     took, and carries exactly the image's bytes at its offset;
//   - nothing is sent without an open link, and at most one frame per event;
//   - the situation the session reports matches the link, timer and button its actions left;
//   - the button is disabled only while the timer runs, so a transfer always ends: the timer
//     firing, or the request past the end, leaves the session idle with the button enabled.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "core/protocol.h"
#include "core/upgrade_session.h"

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

// The texts the session may show, by their place in this list; -1 for any other.
enum Text { NowConn, YesConn, NoConn, UpOk, RcvOut, PortRange, UpTooBig };
int textIndex(const QString &key) {
  static const char *const keys[] = {"lang_NowConn", "lang_YesConn",   "lang_NoConn",  "lang_UpOk",
                                     "lang_RcvOut",  "lang_PortRange", "lang_UpTooBig"};
  for (int i = 0; i < int(std::size(keys)); ++i)
    if (key == QLatin1String(keys[i])) return i;
  return -1;
}

struct Adapter {
  enum class Link { None, Attempt, Open };
  UpgradeSession session;
  Link link = Link::None;
  bool timer = false;
  bool button = true;
  QByteArray clicked;   // the image of the click being handled
  QByteArray next;      // what the session will send on its next connection
  QByteArray transfer;  // what the open connection sends
  std::optional<quint32> asked;
  bool greeting = false;  // a HelloFrame may go out now
  int sends = 0;          // frames sent by the current event
  unsigned shown = 0;     // texts shown by the current event: bit panel * 8 + text

  void begin() {
    sends = 0;
    shown = 0;
  }
  bool showed(int panel, Text text) const { return shown & (1u << (panel * 8 + text)); }

  void carryOut(const UpgradeActions &actions) {
    for (const UpgradeAction &a : actions) {
      switch (a.kind) {
        case UpgradeAction::Connect:
          check(link == Link::None, "connect with a link already there");
          check(a.port >= 1, "connect to port 0");
          check(clicked.size() < kTooBigImage, "connect with an image too big to number");
          link = Link::Attempt;
          break;
        case UpgradeAction::Close:
          if (link == Link::Open) {
            link = Link::None;
            carryOut(session.disconnected());  // nested, as abort() reports it
          }
          link = Link::None;
          break;
        case UpgradeAction::Send:
          check(link == Link::Open, "send without an open link");
          check(++sends == 1, "two frames for one event");
          if (a.bytes == HelloFrame()) {
            check(greeting, "a greeting that is not the connection's first frame");
            break;
          }
          checkDataFrame(a.bytes);
          break;
        case UpgradeAction::StartTimer:
          check(!timer, "timer started while running");
          timer = true;
          break;
        case UpgradeAction::StopTimer:
          check(timer, "timer stopped while stopped");
          timer = false;
          break;
        case UpgradeAction::SetProgress:
          check(a.value >= 0 && a.value <= 100, "progress out of 0..100");
          break;
        case UpgradeAction::ShowText: {
          const int text = textIndex(a.key);
          check((a.value == 0 || a.value == 1) && text >= 0, "unknown text or panel");
          shown |= 1u << (a.value * 8 + text);
          break;
        }
        case UpgradeAction::EnableButton:
          check(!button, "button enabled twice");
          button = true;
          break;
        case UpgradeAction::DisableButton:
          check(button, "button disabled twice");
          button = false;
          break;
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

  // The situation the session reports is the one its actions left.
  void checkState() const {
    check(session.buttonEnabled() == button, "button differs from the session's");
    check(session.upgrading() == !button, "Upgrading differs from the button");
    check(button || timer, "button left disabled with no timer to end the transfer");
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

  void timerFires() {
    begin();
    timer = false;  // single shot
    carryOut(session.timerFired());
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
        const UpgradeActions actions = m.session.startRequested(kHost, port, img);
        if (!enabled) check(actions.isEmpty(), "a disabled button took a click");
        m.carryOut(actions);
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
          m.carryOut(m.session.connected());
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
          const UpgradeActions actions = m.session.bytesArrived(batch);
          if (!awaiting || answer.kind == Answer::None) {
            check(actions.isEmpty(), "bytes that are no answer, or came unasked, acted on");
            break;
          }
          m.asked = nextBlock(answer);
          m.carryOut(actions);
          const qint64 L = m.transfer.size();
          if (qint64(blockOffset(*m.asked)) > L)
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
      case 5:
        if (m.timer)
          m.timerFires();
        else
          check(m.session.timerFired().isEmpty(), "a stopped timer acted on");
        break;
      case 6:  // the device closes the connection
        if (m.link == Link::Open) {
          m.link = Link::None;
          m.carryOut(m.session.disconnected());
        }
        break;
      case 7:  // a socket failure; an open link may report its end first
        if (m.link != Link::None) {
          if (m.link == Link::Open && in.ConsumeBool()) {
            m.link = Link::None;
            m.carryOut(m.session.disconnected());
          }
          m.link = Link::None;
          m.carryOut(m.session.socketError());
          check(m.session.situation() != UpgradeSession::Connecting,
                "still connecting after a failure");
        }
        break;
      case 8:  // a disconnected() with no link: a socket that was already gone
        if (m.link == Link::None) m.carryOut(m.session.disconnected());
        break;
    }
    m.checkState();
  }
  // However the sequence ended, the timer that runs ends the transfer and gives the button back.
  if (m.timer) m.timerFires();
  m.checkState();
  check(m.button, "button left disabled");
  return 0;
}
