#pragma once

// The frames of the upgrade wire protocol and the rules that turn one device answer into the
// next frame. Plain functions on bytes; the session (upgrade_session.h) decides when to use them.

#include <QByteArray>
#include <QByteArrayView>
#include <chrono>
#include <optional>

#include "webimg/webimg_proto.h"

namespace protocol {

// The device kit's numbers (firmware/webimg/webimg_proto.h), so that both sides speak one
// protocol.
constexpr qint64 kBlockSize = WEBIMG_BLOCK;
constexpr qint64 kHeaderSize = WEBIMG_HEADER_SIZE;
constexpr qint64 kHelloSize = WEBIMG_GREETING_SIZE;
constexpr qint64 kAnswerSize = WEBIMG_ANSWER_SIZE;
constexpr qint64 kFullFrameSize = kHeaderSize + kBlockSize;  // 516
// Block numbers are 16-bit; an image this long or longer has a block without a number.
constexpr qint64 kTooBigImage = WEBIMG_LAST_BLOCK * kBlockSize;  // 33,553,920

// The port a device is asked on unless told otherwise, and how long each answer is waited for.
constexpr quint16 kDefaultPort = WEBIMG_PORT;
constexpr int kAnswerMs = WEBIMG_ANSWER_MS;
constexpr std::chrono::milliseconds kAnswerTime{kAnswerMs};

QByteArray HelloFrame();                                      // FF FF FF FF FF FF
QByteArray ReadyFrame();                                      // AA AA AA AA
QByteArray AckFrame(quint16 block);                           // 00 04 hi lo
QByteArray DataFrame(quint16 block, QByteArrayView payload);  // 00 03 hi lo payload

// What one batch of received bytes means. The batch is judged whole: exactly one 4-byte answer
// or nothing. Nothing is kept from one batch to the next, because a device answers each frame
// with one 4-byte write and everything else is, by the protocol, no answer.
struct Answer {
  enum Kind { None, Ready, Ack };
  Kind kind = None;
  quint16 number = 0;  // the block an Ack names
};
Answer classifyAnswer(QByteArrayView batch);

// The block an answer asks for: Ready asks for 0, Ack n for n + 1. Kept wider than 16 bits so
// that an Ack of block 65535 asks for block 65536, past the end of every image, instead of
// wrapping round to block 0 and starting the transfer over.
quint32 nextBlock(Answer answer);

// Image offset of a block, as an unsigned 32-bit number.
quint32 blockOffset(quint32 block);

// Share of the image that lies before a block, 0 to 100, truncated; nothing when the image is
// empty (0 / 0 has no value).
std::optional<int> percentBefore(quint32 block, qint64 imageSize);

}  // namespace protocol
