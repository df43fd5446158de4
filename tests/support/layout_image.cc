/*
 * Writes a web image byte by byte: a header word, then each file's NUL-terminated name followed by
 * its content, with each entry placed where ImageLayout says. ImageLayout sizes the image from the
 * name and content totals and judges its limits before anything is written.
 */
#include "support/layout_image.h"

#include <cstring>

#include "core/errors.h"
#include "core/image_layout.h"

QByteArray layoutImage(quint32 start, const QList<ImageFileBytes> &files, DeviceLimits limits) {
  if (files.isEmpty()) throw WebupError("an image holds at least one file");
  quint64 nameTotal = 0, sizeTotal = 0;
  for (const ImageFileBytes &file : files) {
    // Each name counts one extra byte for its terminating NUL.
    nameTotal += file.name.size() + 1;
    sizeTotal += file.content.size();
  }
  const ImageLayout layout(start, files.size(), nameTotal, sizeTotal);
  const LayoutLimit limit = layout.limit();
  // An image that is too long is always refused; other overruns are refused only when the device
  // limits are kept.
  if (limit == LayoutLimit::ImageTooLong ||
      (limit != LayoutLimit::Fits && limits == DeviceLimits::Kept))
    throw WebupError("the files go past the limits of a web image");

  QByteArray image(qsizetype(layout.length()), '\0');
  char *data = image.data();
  putWord(data, layout.headerWord());
  // Names and contents are packed back to back after the 4-byte header word. A first file "/a" has
  // its name at offsets 4 to 6 and its content from 7.
  quint32 offset = 4;
  for (quint32 k = 0; k < quint32(files.size()); ++k) {
    const ImageFileBytes &file = files[k];
    const quint32 nameOffset = offset;
    const quint32 nameLength = quint32(file.name.size()) + 1;
    std::memcpy(data + offset, file.name.constData(), file.name.size());  // NUL already 0
    offset += nameLength;
    std::memcpy(data + offset, file.content.constData(), file.content.size());
    offset += quint32(file.content.size());
    putEntry(data + layout.entryOffset(k),
             layout.entry(k, nameOffset, nameLength, quint32(file.content.size())));
  }
  return image;
}
