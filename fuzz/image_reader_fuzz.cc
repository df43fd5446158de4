// Any bytes as a web image: the reader either refuses them, or what it gives back is laid out
// by the builder into the very same bytes (only filler and reserved words may differ).
#include <cstdlib>

#include "core/errors.h"
#include "core/image_layout.h"
#include "core/image_reader.h"
#include "support/layout_image.h"

namespace {
void blankFreeBytes(QByteArray &image, const ImageContents &contents) {
  const ImageEntry &last = contents.files.last();
  const qsizetype filesEnd = last.dataOffset + last.size;
  const qsizetype directory = contents.length - kEntrySize * contents.files.size();
  for (qsizetype at = filesEnd; at < directory; ++at) image[at] = 0;
  for (qsizetype at = directory + 16; at < image.size(); at += kEntrySize)
    putWord(image.data() + at, 0);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QByteArray image =
      QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
  for (std::optional<quint32> start : {std::optional<quint32>{}, std::optional<quint32>{0x10000}}) {
    try {
      const ImageContents contents = readImage(image, start);
      if (contents.length != size || contents.files.isEmpty()) std::abort();
      QList<ImageFileBytes> files;
      for (const ImageEntry &file : contents.files) {
        if (quint64(file.dataOffset) + file.size > size) std::abort();
        if (file.name.isEmpty() || file.name.contains('\0')) std::abort();
        files.append({file.name, image.mid(file.dataOffset, file.size)});
      }
      // A filler longer than 4 bytes (zeros, left where a file shrank while it was packed)
      // moves the directory, so such an image lays out again only with other addresses.
      const ImageEntry &last = contents.files.last();
      const quint64 filler = contents.length - kEntrySize * quint64(contents.files.size()) -
                             (quint64(last.dataOffset) + last.size);
      if (filler > 4) continue;
      QByteArray expected = layoutImage(contents.start, files);
      QByteArray actual(image.constData(), image.size());
      blankFreeBytes(expected, contents);
      blankFreeBytes(actual, contents);
      if (expected != actual) std::abort();
    } catch (const WebupError &) {
    }
  }
  return 0;
}
