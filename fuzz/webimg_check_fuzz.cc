// Any bytes through the core's strict reader and the firmware kit's check: both must give the
// same verdict, and the kit's lookup must stay inside the bytes whatever they hold.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/reader_parity.h"
#include "webimg/webimg_find.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QByteArray image =
      QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
  for (const std::optional<quint32> start : {std::optional<quint32>{}, std::optional(0x10000u)})
    if (!verdictsDiffer(image, start).isEmpty()) std::abort();
  // An exact copy, so that a read one byte past the end is caught.
  const std::vector<uint8_t> bytes(data, data + size);
  for (const char *path : {"/", "/index.htm", "/a"}) {
    webimg_file file{};
    if (webimg_find(bytes.data(), quint32(size), path, std::strlen(path), &file) &&
        (file.data < bytes.data() || file.size > size_t(bytes.data() + size - file.data)))
      std::abort();
  }
  return 0;
}
