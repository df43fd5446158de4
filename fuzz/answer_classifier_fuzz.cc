// Any batch of received bytes: an answer exactly when it is one 4-byte AckFrame or ReadyFrame,
// and the block it asks for is the one after the acknowledged block (0 for Ready).
#include <cstdlib>

#include "core/protocol.h"

using namespace protocol;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QByteArray batch(reinterpret_cast<const char *>(data), qsizetype(size));
  const Answer answer = classifyAnswer(batch);

  const bool four = size == 4;
  const bool ack = four && data[0] == 0x00 && data[1] == 0x04;
  const bool ready =
      four && data[0] == 0xAA && data[1] == 0xAA && data[2] == 0xAA && data[3] == 0xAA;
  const Answer::Kind expected = ack ? Answer::Ack : ready ? Answer::Ready : Answer::None;
  if (answer.kind != expected) std::abort();
  if (ack && answer.number != (data[2] << 8 | data[3])) std::abort();

  const quint32 next = nextBlock(answer);
  if (ready && next != 0) std::abort();
  // Never wraps: an ack of block 65535 asks for a block past every image, not for block 0.
  if (ack && next != quint32(answer.number) + 1) std::abort();
  if (ack && AckFrame(answer.number) != batch) std::abort();
  if (ready && ReadyFrame() != batch) std::abort();
  return 0;
}
