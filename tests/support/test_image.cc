/*
 * Builds byte patterns for image tests.
 */
#include "support/test_image.h"

#include "core/image_layout.h"

QByteArray patternImage(qint64 size, int seed) {
  QByteArray image(size, Qt::Uninitialized);
  // With seed 0, byte 511 is 3577 % 251 = 63 and byte 512 is 3585 % 251 = 71; the i / 512 term
  // shifts the pattern by one every 512 bytes.
  for (qint64 i = 0; i < size; ++i) image[i] = char((i * 7 + i / 512 + seed) % 251);
  return image;
}

QByteArray everyLengthACandidate(qsizetype size) {
  QByteArray bytes(size, '\0');
  // header + 8 is 1 modulo 4, so no word's low byte is ever 0.
  constexpr quint32 header = 0x81818181u - 8 + 1;
  for (qsizetype at = 0; at + 4 <= size; at += 4)
    putWord(bytes.data() + at, header + 8 - quint32(at));
  // Word 0 is then overwritten with header itself.
  putWord(bytes.data(), header);
  return bytes;
}
