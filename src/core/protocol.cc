#include "core/protocol.h"

#include <algorithm>

namespace protocol {

QByteArray HelloFrame() { return QByteArray(kHelloSize, char(WEBIMG_GREETING_BYTE)); }

QByteArray ReadyFrame() { return QByteArray(kAnswerSize, char(WEBIMG_READY_BYTE)); }

QByteArray AckFrame(quint16 block) {
  const char bytes[] = {0x00, char(WEBIMG_ACK_TYPE), char(block >> 8), char(block & 0xFF)};
  return QByteArray(bytes, sizeof bytes);
}

QByteArray DataFrame(quint16 block, QByteArrayView payload) {
  QByteArray frame;
  frame.reserve(kHeaderSize + payload.size());
  frame.append(char(0x00)).append(char(WEBIMG_DATA_TYPE));
  frame.append(char(block >> 8)).append(char(block & 0xFF));
  frame.append(payload);
  return frame;
}

Answer classifyAnswer(QByteArrayView batch) {
  if (batch.size() != kAnswerSize) return {};
  const auto byte = [&](int i) { return quint8(batch[i]); };
  if (byte(0) == 0x00 && byte(1) == WEBIMG_ACK_TYPE)
    return {Answer::Ack, quint16(byte(2) << 8 | byte(3))};
  const auto ready = [](char c) { return quint8(c) == WEBIMG_READY_BYTE; };
  if (std::all_of(batch.begin(), batch.end(), ready)) return {Answer::Ready, 0};
  return {};
}

quint32 nextBlock(Answer answer) {
  return answer.kind == Answer::Ack ? quint32(answer.number) + 1 : 0;
}

quint32 blockOffset(quint32 block) { return block * quint32(kBlockSize); }

std::optional<int> percentBefore(quint32 block, qint64 imageSize) {
  if (imageSize <= 0) return std::nullopt;
  // In whole numbers: the quotient of a double can land just below the true share (14848 of
  // 25600 is 57.99999... there), so the bar would lag one step behind at exact percentages.
  // 64 bits hold offset × 100 for every 32-bit offset.
  return int(qint64(blockOffset(block)) * 100 / imageSize);
}

}  // namespace protocol
