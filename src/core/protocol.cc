#include "core/protocol.h"

namespace protocol {

QByteArray HelloFrame() { return QByteArray(kHelloSize, char(0xFF)); }

QByteArray ReadyFrame() { return QByteArray(kAnswerSize, char(0xAA)); }

QByteArray AckFrame(quint16 block) {
  const char bytes[] = {0x00, 0x04, char(block >> 8), char(block & 0xFF)};
  return QByteArray(bytes, sizeof bytes);
}

QByteArray DataFrame(quint16 block, QByteArrayView payload) {
  QByteArray frame;
  frame.reserve(kHeaderSize + payload.size());
  frame.append(char(0x00)).append(char(0x03)).append(char(block >> 8)).append(char(block & 0xFF));
  frame.append(payload);
  return frame;
}

Answer classifyAnswer(QByteArrayView batch) {
  if (batch.size() != kAnswerSize) return {};
  const auto byte = [&](int i) { return quint8(batch[i]); };
  if (byte(0) == 0x00 && byte(1) == 0x04) return {Answer::Ack, quint16(byte(2) << 8 | byte(3))};
  if (byte(0) == 0xAA && byte(1) == 0xAA && byte(2) == 0xAA && byte(3) == 0xAA)
    return {Answer::Ready, 0};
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
