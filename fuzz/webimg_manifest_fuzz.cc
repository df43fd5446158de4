// Any bytes as the manifest of an image whose other files are fixed, through the kit's reading
// and checks: every read stays inside the bytes (the sanitizers see to that), a device whose
// verify takes no signature admits no image, and the form is one: a manifest the check passes is
// exactly the one written for those files, with the version and compatible it states, and at
// most a signature line in place of the last.
#include <QCryptographicHash>
#include <cstdlib>
#include <cstring>

#include "support/manifest_image.h"
#include "webimg/webimg_admit.h"
#include "webimg/webimg_manifest.h"
#include "webimg/webimg_sign.h"

namespace {
const QList<ImageFileBytes> kFiles = {{"/index.htm", "<p>hello</p>"},
                                      {QByteArray("/a\"b\\c\x01", 7), "x"}};

void sha256(const uint8_t *bytes, uint32_t length, uint8_t digest[WEBIMG_SHA256_SIZE]) {
  const QByteArray hash = QCryptographicHash::hash(
      QByteArrayView(reinterpret_cast<const char *>(bytes), length), QCryptographicHash::Sha256);
  std::memcpy(digest, hash.constData(), WEBIMG_SHA256_SIZE);
}

int verifyNone(const uint8_t *, const uint8_t *, uint32_t, const uint8_t *) { return 0; }

QByteArray text(const uint8_t *at, uint32_t length) {
  return QByteArray(reinterpret_cast<const char *>(at), qsizetype(length));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QByteArray manifest(reinterpret_cast<const char *>(data), qsizetype(size));
  const QByteArray image = imageWithManifest(kFiles, manifest, 0x10000);
  const auto *bytes = reinterpret_cast<const uint8_t *>(image.constData());
  const auto length = uint32_t(image.size());

  webimg_manifest read{};
  const int found = webimg_manifest_find(bytes, length, &read);
  const uint8_t *hex = nullptr;
  if (found == 1) webimg_manifest_hash(&read, bytes + 4, 10, &hex);
  const uint8_t key[1][WEBIMG_ED25519_KEY_SIZE] = {};
  webimg_signature_check(bytes, length, key, 1, sha256, verifyNone);
  // The whole admission of a device holding that key, which reads the signature it claims.
  webimg_admit_config config{};
  config.sha256 = sha256;
  config.keys = key;
  config.key_count = 1;
  config.ed25519_verify = verifyNone;
  webimg_admit_detail detail{};
  if (webimg_admit(bytes, length, &config, &detail) == WEBIMG_ADMIT_OK) std::abort();

  const webimg_manifest_result result = webimg_manifest_check(bytes, length, nullptr, sha256);
  if (result.verdict != WEBIMG_MANIFEST_OK) return 0;
  if (found != 1) std::abort();
  const QByteArray written = manifestOf(kFiles, 0x10000,
                                        {text(read.version, read.version_length),
                                         text(read.compatible, read.compatible_length)})
                                 .replace("/a\"b\\c\x01", "/a\\\"b\\\\c\\u0001");
  webimg_signature signature{};
  const QByteArray body = webimg_manifest_signature(&read, &signature)
                              ? manifest.left(signature.signed_length) + "]}\n"
                              : manifest;
  if (body != written) std::abort();
  return 0;
}
