/*
 * Turns DeviceRules into a webimg_admit configuration and runs the device's admission over the
 * image bytes, recording the verdict, its detail and a claimed signer id. manifestProblem then
 * words a refusal from the manifest step, using the file index the admission left in the detail.
 * The second manifestProblem builds rules with no keys, start or manifest requirement and runs
 * deviceVerdict itself.
 */
#include "core/device_verdict.h"

#include "core/image_manifest.h"

bool DeviceVerdict::byManifest() const {
  return verdict == WEBIMG_ADMIT_BAD_MANIFEST || verdict == WEBIMG_ADMIT_BAD_HASH ||
         verdict == WEBIMG_ADMIT_INCOMPATIBLE;
}

bool DeviceVerdict::bySignature() const {
  return verdict == WEBIMG_ADMIT_UNSIGNED || verdict == WEBIMG_ADMIT_MANIFEST_PLACE ||
         verdict == WEBIMG_ADMIT_OTHER_KEY || verdict == WEBIMG_ADMIT_BAD_SIGNATURE;
}

DeviceVerdict deviceVerdict(const ImageFile &image, const DeviceRules &rules) {
  // The keys are joined into one contiguous buffer so config.keys can point at rows of key size;
  // held and own must outlive the webimg_admit call, since the config points into them.
  QByteArray held;
  for (const PublicKey &key : rules.keys) held += key.bytes;
  const QByteArray own = rules.compatible.value_or(QByteArray());
  webimg_admit_config config{};
  config.sha256 = sodiumSha256;
  config.compatible = rules.compatible ? own.constData() : nullptr;
  config.keys = reinterpret_cast<const uint8_t(*)[WEBIMG_ED25519_KEY_SIZE]>(held.constData());
  config.key_count = quint32(rules.keys.size());
  config.ed25519_verify = sodiumEd25519Verify;
  config.start = rules.start.value_or(0);
  // The start of 0 is ignored unless rules gave one, because check_start stays false.
  config.check_start = rules.start.has_value();
  config.require_manifest = rules.requireManifest;
  DeviceVerdict found;
  found.checkedKeys = !rules.keys.isEmpty();
  found.compatible = rules.compatible;
  found.verdict = webimg_admit(reinterpret_cast<const uint8_t *>(image.bytes.constData()),
                               image.contents.length, &config, &found.detail);
  // keyId stays empty without a signed manifest, which signerChecked relies on.
  if (found.detail.signed_manifest)
    found.keyId = QByteArray(reinterpret_cast<const char *>(found.detail.signature.key_id),
                             2 * WEBIMG_KEY_ID_SIZE);
  return found;
}

std::optional<QString> manifestProblem(const ImageFile &image, NameEncoding names,
                                       const DeviceVerdict &verdict) {
  const webimg_manifest_result &result = verdict.detail.manifest;
  const auto fileName = [&] {
    // QList::value gives a default entry for an index out of range, so such a name shows empty
    // instead of reading past the list.
    return displayName(image.contents.files.value(qsizetype(result.file)).name, names);
  };
  switch (verdict.verdict) {
    case WEBIMG_ADMIT_OK:
    case WEBIMG_ADMIT_BAD_IMAGE:
    case WEBIMG_ADMIT_UNSIGNED:
    case WEBIMG_ADMIT_MANIFEST_PLACE:
    case WEBIMG_ADMIT_OTHER_KEY:
    case WEBIMG_ADMIT_BAD_SIGNATURE:
      return std::nullopt;
    case WEBIMG_ADMIT_BAD_HASH:
      return fileName() + ": its bytes do not have the SHA-256 the manifest lists";
    case WEBIMG_ADMIT_INCOMPATIBLE: {
      const std::optional<ImageManifest> manifest = imageManifest(image);
      const QByteArray named = manifest ? manifest->compatible : QByteArray();
      const QString own = QString::fromLatin1(verdict.compatible.value_or(QByteArray()));
      if (named.isEmpty())
        return QStringLiteral("the image names no device, and this one is '%1'").arg(own);
      return QStringLiteral("the image is for '%1', not '%2'").arg(QString::fromLatin1(named), own);
    }
    case WEBIMG_ADMIT_BAD_MANIFEST:
      break;
  }
  // A bad-manifest verdict with the manifest absent is a required manifest that is missing, left
  // for each caller to word.
  if (result.verdict == WEBIMG_MANIFEST_ABSENT) return std::nullopt;
  // When the faulting file is the manifest itself, its own form is at fault; otherwise a listed
  // file disagrees with it.
  if (const std::optional<ImageManifest> manifest = imageManifest(image);
      manifest && qsizetype(result.file) == manifest->file)
    return QStringLiteral("the manifest %1 is not in its form, or not for this image (at byte %2)")
        .arg(fileName())
        .arg(result.offset);
  return fileName() + ": the manifest does not list it as the image holds it";
}

std::optional<QString> manifestProblem(const ImageFile &image, NameEncoding names,
                                       const std::optional<QByteArray> &compatible) {
  // No start, manifest not required, no keys: only the layout, the manifest and compatible are
  // checked.
  return manifestProblem(image, names, deviceVerdict(image, {{}, compatible, false, {}}));
}
