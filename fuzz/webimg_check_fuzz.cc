// Any bytes through the firmware kit's check and lookup: both must stay inside the bytes
// whatever they hold, and the check must accept just what the core's reader reads.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/errors.h"
#include "core/image_reader.h"
#include "webimg/webimg_check.h"
#include "webimg/webimg_find.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 0xFFFFFFFFu) return 0;
  // An exact copy, so that a read one byte past the end is caught.
  const std::vector<uint8_t> bytes(data, data + size);
  const QByteArray image =
      QByteArray::fromRawData(reinterpret_cast<const char *>(bytes.data()), qsizetype(size));
  for (const std::optional<quint32> start : {std::optional<quint32>{}, std::optional(0x10000u)}) {
    const webimg_check_result kit =
        webimg_check(bytes.data(), quint32(size), start ? &*start : nullptr);
    bool read = true;
    try {
      readImage(image, start);
    } catch (const WebupError &) {
      read = false;
    }
    if (read != (kit.rule == WEBIMG_OK)) std::abort();
  }
  for (const char *path : {"/", "/index.htm", "/a"}) {
    webimg_file file{};
    if (webimg_find(bytes.data(), quint32(size), path, std::strlen(path), &file) &&
        (file.data < bytes.data() || file.size > size_t(bytes.data() + size - file.data)))
      std::abort();
  }
  return 0;
}
