/*
 * Adapts the device kit's manifest search to Qt types, copying out the manifest's bytes and, when
 * it is readable, its fields.
 */
#include "core/image_manifest.h"

#include "webimg/webimg_manifest.h"

namespace {
const uint8_t *imageBytes(const ImageFile &image) {
  return reinterpret_cast<const uint8_t *>(image.bytes.constData());
}

QByteArray bytesAt(const uint8_t *at, uint32_t length) {
  return QByteArray(reinterpret_cast<const char *>(at), qsizetype(length));
}
}  // namespace

std::optional<ImageManifest> imageManifest(const ImageFile &image) {
  webimg_manifest kit{};
  const int found = webimg_manifest_find(imageBytes(image), image.contents.length, &kit);
  // The kit returns 0 for no manifest, a negative value for a manifest whose first line is not in
  // form, and a positive value when the manifest was parsed.
  if (found == 0) return std::nullopt;
  ImageManifest manifest;
  manifest.bytes = bytesAt(kit.bytes, kit.size);
  manifest.file = qsizetype(kit.file);
  if (found < 0) return manifest;
  manifest.readable = true;
  manifest.start = kit.start;
  manifest.version = bytesAt(kit.version, kit.version_length);
  manifest.compatible = bytesAt(kit.compatible, kit.compatible_length);
  return manifest;
}
