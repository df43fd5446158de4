#include "core/image_diff.h"

#include "core/gzip_form.h"
#include "core/image_files.h"

namespace {
// One image's files by the name a browser asks for. A name stored twice counts once, by its
// first entry in the chain: that is the one a device serves (webimg_find: the first in the
// chain wins) and the one `webup verify` compares. A later entry with the same name is never
// served, so it takes no part in the comparison.
struct Served {
  const ImageFile &image;
  QList<bool> gzip;
  QHash<QByteArray, qsizetype> first;
  mutable GunzipBudget budget;  // the pages of this side, inflated to compare

  explicit Served(const ImageFile &file) : image(file), gzip(gzipForms(file.contents)) {
    for (qsizetype i = file.contents.files.size() - 1; i >= 0; --i) first[asked(i)] = i;
  }
  QByteArray asked(qsizetype i) const { return askedName(image.contents, gzip, i); }
  bool isFirst(qsizetype i) const { return first.value(asked(i)) == i; }
  const ImageEntry &entry(qsizetype i) const { return image.contents.files[i]; }
  QByteArrayView stored(qsizetype i) const { return contentOf(entry(i), image); }
};

// A file whose bytes differ where either side is stored gzip: held by content.
void compareContents(const Served &before, qsizetype was, const Served &after, qsizetype now,
                     DiffChange &change) {
  const auto content = [](const Served &side, qsizetype i) {
    return side.gzip[i] ? gunzip(side.stored(i), side.budget)
                        : Parsed<QByteArray>(side.stored(i).toByteArray());
  };
  const Parsed<QByteArray> old = content(before, was), current = content(after, now);
  if (!old || !current) {
    change.notInflated = !old ? "before: " + old.reason() : "after: " + current.reason();
    return;
  }
  change.contentBefore = old->size();
  change.contentAfter = current->size();
  change.sameContent = *old == *current;
  change.firstDifference = quint32(firstDifference(*old, *current));
}
}  // namespace

ImageDiff diffImages(const ImageFile &beforeImage, const ImageFile &afterImage) {
  const ImageContents &before = beforeImage.contents, &after = afterImage.contents;
  ImageDiff diff;
  diff.startBefore = before.start;
  diff.startAfter = after.start;
  diff.lengthBefore = before.length;
  diff.lengthAfter = after.length;
  diff.manifestBefore = imageManifest(beforeImage);
  diff.manifestAfter = imageManifest(afterImage);
  const Served was(beforeImage), now(afterImage);

  for (qsizetype i = 0; i < after.files.size(); ++i) {
    if (!now.isFirst(i)) continue;
    const QByteArray name = now.asked(i);
    const auto found = was.first.constFind(name);
    if (found == was.first.cend()) {
      diff.added.append({name, now.entry(i).size, now.gzip[i]});
      continue;
    }
    const qsizetype w = *found;
    const QByteArrayView old = was.stored(w), current = now.stored(i);
    const bool sameForm = was.gzip[w] == now.gzip[i];
    if (sameForm && old == current) {
      ++diff.unchanged;
      continue;
    }
    DiffChange change;
    change.name = name;
    change.sizeBefore = was.entry(w).size;
    change.sizeAfter = now.entry(i).size;
    change.firstDifference = quint32(firstDifference(old, current));
    change.gzipBefore = was.gzip[w];
    change.gzipAfter = now.gzip[i];
    if (change.gzip()) compareContents(was, w, now, i, change);
    diff.changed.append(change);
  }
  for (qsizetype i = 0; i < before.files.size(); ++i)
    if (was.isFirst(i) && !now.first.contains(was.asked(i)))
      diff.removed.append({was.asked(i), before.files[i].size, was.gzip[i]});
  return diff;
}
