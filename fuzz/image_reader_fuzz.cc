// Any bytes as a web image: the reader either refuses them or gives files that lie inside them.
#include <cstdlib>

#include "core/errors.h"
#include "core/image_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QByteArray image = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
  for (std::optional<quint32> start : {std::optional<quint32>{}, std::optional<quint32>{0x10000}}) {
    try {
      const ImageContents contents = readImage(image, start);
      if (contents.length != size) std::abort();
      for (const ImageEntry &file : contents.files) {
        if (quint64(file.dataOffset) + file.size > size) std::abort();
        if (file.name.contains('\0')) std::abort();
      }
    } catch (const WebupError &) {
    }
  }
  return 0;
}
