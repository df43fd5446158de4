/*
 * Helpers over an image the strict reader has read: content views, the first entry for each name,
 * and where two contents diverge.
 */
#include "core/image_files.h"

#include <algorithm>

QByteArrayView contentOf(const ImageEntry &file, const ImageFile &image) {
  return QByteArrayView(image.bytes.constData() + file.dataOffset, file.size);
}

QHash<QByteArray, qsizetype> firstEntries(const ImageContents &image) {
  QHash<QByteArray, qsizetype> first;
  // Walking backwards lets an earlier entry overwrite a later one.
  for (qsizetype i = image.files.size() - 1; i >= 0; --i) first[image.files[i].name] = i;
  return first;
}

qsizetype firstDifference(QByteArrayView a, QByteArrayView b) {
  const auto ends = std::mismatch(a.begin(), a.begin() + std::min(a.size(), b.size()), b.begin());
  return ends.first - a.begin();
}
