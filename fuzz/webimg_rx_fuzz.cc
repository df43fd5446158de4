// Any script of batches, pauses and a close through the kit's receiver, over a two-slot flash
// held in buffers of exactly its capacity: every write lands inside the slot that is not active,
// and "image complete" comes only for bytes that pass the check, as the core's reader reads them.
//
// The input: one byte for the capacity (in 64-byte steps up to 8 KiB) and whether the start
// address is checked, then steps. A step byte below 0xF0 feeds that many bytes plus one of what
// follows; 0xF0-0xF7 is a pause, 0xF8-0xFF a close.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/errors.h"
#include "core/image_reader.h"
#include "webimg/webimg_check.h"
#include "webimg/webimg_rx.h"

namespace {
constexpr uint32_t kStart = 0x10000;

void requireWhole(const std::vector<uint8_t> &slot, uint32_t length, bool checkStart) {
  if (length > slot.size()) std::abort();
  const uint32_t start = kStart;
  if (webimg_check(slot.data(), length, checkStart ? &start : nullptr).rule != WEBIMG_OK)
    std::abort();
  try {
    readImage(
        QByteArray::fromRawData(reinterpret_cast<const char *>(slot.data()), qsizetype(length)),
        checkStart ? std::optional(kStart) : std::nullopt);
  } catch (const WebupError &) {
    std::abort();
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint32_t capacity = (uint32_t(data[0] & 0x7F) + 1) * 64;
  const bool checkStart = data[0] & 0x80;
  std::vector<uint8_t> flash[2] = {std::vector<uint8_t>(capacity, 0xFF),
                                   std::vector<uint8_t>(capacity, 0xFF)};
  webimg_rx_config config{};
  config.slot[0] = flash[0].data();
  config.slot[1] = flash[1].data();
  config.capacity = capacity;
  config.admit.start = kStart;
  config.admit.check_start = checkStart;
  config.active = 0;
  webimg_rx rx;
  webimg_rx_init(&rx, &config);

  // Carries out what the machine asks; false once the transfer is over.
  const auto carryOut = [&](webimg_rx_do what) {
    for (;;) switch (what) {
        case WEBIMG_RX_WAIT:
        case WEBIMG_RX_SEND:
          return true;
        case WEBIMG_RX_WRITE:
          if (rx.slot == config.active || rx.slot > 1 || rx.size > WEBIMG_RX_BLOCK ||
              uint64_t(rx.offset) + rx.size > capacity)
            std::abort();
          std::memcpy(flash[rx.slot].data() + rx.offset, rx.payload, rx.size);
          what = webimg_rx_written(&rx);
          continue;
        case WEBIMG_RX_COMPLETE:
          if (rx.slot == config.active) std::abort();
          requireWhole(flash[rx.slot], rx.length, checkStart);
          return false;
        case WEBIMG_RX_REFUSED:
          return false;
      }
  };

  for (size_t at = 1; at < size;) {
    const uint8_t step = data[at++];
    if (step >= 0xF8) {
      carryOut(webimg_rx_closed(&rx));
      return 0;
    }
    if (step >= 0xF0) {
      if (!carryOut(webimg_rx_quiet(&rx))) return 0;
      continue;
    }
    const size_t length = std::min<size_t>(size_t(step) + 1, size - at);
    // An exact copy, so that a read past the batch is caught.
    const std::vector<uint8_t> batch(data + at, data + at + length);
    at += length;
    if (!carryOut(webimg_rx_input(&rx, batch.data(), batch.size()))) return 0;
  }
  carryOut(webimg_rx_closed(&rx));
  return 0;
}
