#include "support/test_image.h"

QByteArray patternImage(qint64 size, int seed) {
  QByteArray image(size, Qt::Uninitialized);
  for (qint64 i = 0; i < size; ++i) image[i] = char((i * 7 + i / 512 + seed) % 251);
  return image;
}
