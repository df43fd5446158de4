// Any path looked up in any bytes with the kit's lookup: what it finds lies inside the bytes,
// and in an image that passes the check it is exactly the content of one of the image's files,
// as the core's reader finds them.
//
// The input: one byte for the path's length, the path, then the image.
#include <cstdlib>
#include <vector>

#include "core/errors.h"
#include "core/image_reader.h"
#include "webimg/webimg_check.h"
#include "webimg/webimg_find.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const size_t pathLength = std::min<size_t>(data[0], size - 1);
  // Exact copies, so that a read one byte past either is caught.
  const std::vector<char> path(data + 1, data + 1 + pathLength);
  const std::vector<uint8_t> image(data + 1 + pathLength, data + size);
  const uint32_t length = uint32_t(image.size());

  webimg_file file{};
  if (!webimg_find(image.data(), length, path.data(), path.size(), &file)) return 0;
  if (file.data < image.data() || file.size > size_t(image.data() + length - file.data))
    std::abort();
  if (webimg_check(image.data(), length, nullptr).rule != WEBIMG_OK) return 0;
  try {
    const ImageContents contents = readImage(
        QByteArray::fromRawData(reinterpret_cast<const char *>(image.data()), qsizetype(length)));
    for (const ImageEntry &entry : contents.files)
      if (entry.dataOffset == quint32(file.data - image.data()) && entry.size == file.size)
        return 0;
  } catch (const WebupError &) {
  }
  std::abort();  // a checked image, and what was found is none of its files
}
