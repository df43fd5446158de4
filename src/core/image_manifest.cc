#include "core/image_manifest.h"

#include <QCryptographicHash>
#include <cstring>

#include "webimg/webimg_manifest.h"

namespace {
const uint8_t *imageBytes(const ImageFile &image) {
  return reinterpret_cast<const uint8_t *>(image.bytes.constData());
}

QByteArray bytesAt(const uint8_t *at, uint32_t length) {
  return QByteArray(reinterpret_cast<const char *>(at), qsizetype(length));
}
}  // namespace

void qtSha256(const uint8_t *bytes, uint32_t length, uint8_t digest[WEBIMG_SHA256_SIZE]) {
  const QByteArray hash = QCryptographicHash::hash(
      QByteArrayView(reinterpret_cast<const char *>(bytes), qsizetype(length)),
      QCryptographicHash::Sha256);
  std::memcpy(digest, hash.constData(), WEBIMG_SHA256_SIZE);
}

std::optional<ImageManifest> imageManifest(const ImageFile &image) {
  webimg_manifest kit{};
  const int found = webimg_manifest_find(imageBytes(image), image.contents.length, &kit);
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

std::optional<QString> manifestProblem(const ImageFile &image, NameEncoding names,
                                       const std::optional<QByteArray> &compatible,
                                       webimg_sha256_fn sha256) {
  const QByteArray own = compatible.value_or(QByteArray());
  const webimg_manifest_result result = webimg_manifest_check(
      imageBytes(image), image.contents.length, compatible ? own.constData() : nullptr, sha256);
  const auto fileName = [&] {
    return displayName(image.contents.files.value(qsizetype(result.file)).name, names);
  };
  switch (result.verdict) {
    case WEBIMG_MANIFEST_OK:
    case WEBIMG_MANIFEST_ABSENT:
      return std::nullopt;
    case WEBIMG_MANIFEST_HASH:
      return fileName() + ": its bytes do not have the SHA-256 the manifest lists";
    case WEBIMG_MANIFEST_INCOMPATIBLE: {
      const std::optional<ImageManifest> manifest = imageManifest(image);
      const QByteArray named = manifest ? manifest->compatible : QByteArray();
      if (named.isEmpty())
        return QStringLiteral("the image names no device, and this one is '%1'")
            .arg(QString::fromLatin1(own));
      return QStringLiteral("the image is for '%1', not '%2'")
          .arg(QString::fromLatin1(named), QString::fromLatin1(own));
    }
    case WEBIMG_MANIFEST_BAD:
      break;
  }
  if (const std::optional<ImageManifest> manifest = imageManifest(image);
      manifest && qsizetype(result.file) == manifest->file)
    return QStringLiteral("the manifest %1 is not in its form, or not for this image (at byte %2)")
        .arg(fileName())
        .arg(result.offset);
  return fileName() + ": the manifest does not list it as the image holds it";
}
