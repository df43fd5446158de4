#include "core/image_diff.h"

#include "core/image_files.h"

namespace {
// A name stored twice counts once, by its first entry in the chain: that is the one a device
// serves (webimg_find: the first in the chain wins) and the one `webup verify` compares. A later
// entry with the same name is never served, so it takes no part in the comparison.
bool isFirst(const QHash<QByteArray, qsizetype> &first, const ImageContents &image, qsizetype i) {
  return first.value(image.files[i].name) == i;
}

}  // namespace

ImageDiff diffImages(const ImageFile &beforeImage, const ImageFile &afterImage) {
  const ImageContents &before = beforeImage.contents, &after = afterImage.contents;
  ImageDiff diff;
  diff.startBefore = before.start;
  diff.startAfter = after.start;
  diff.lengthBefore = before.length;
  diff.lengthAfter = after.length;
  const QHash<QByteArray, qsizetype> inBefore = firstEntries(before);
  const QHash<QByteArray, qsizetype> inAfter = firstEntries(after);

  for (qsizetype i = 0; i < after.files.size(); ++i) {
    if (!isFirst(inAfter, after, i)) continue;
    const ImageEntry &now = after.files[i];
    const auto found = inBefore.constFind(now.name);
    if (found == inBefore.cend()) {
      diff.added.append({now.name, now.size});
      continue;
    }
    const ImageEntry &was = before.files[*found];
    const QByteArrayView old = contentOf(was, beforeImage), current = contentOf(now, afterImage);
    if (old == current)
      ++diff.unchanged;
    else
      diff.changed.append({now.name, was.size, now.size, quint32(firstDifference(old, current))});
  }
  for (qsizetype i = 0; i < before.files.size(); ++i)
    if (isFirst(inBefore, before, i) && !inAfter.contains(before.files[i].name))
      diff.removed.append({before.files[i].name, before.files[i].size});
  return diff;
}
