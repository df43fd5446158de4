#include "core/sha256.h"

#include <sodium.h>

bool sodiumStarted() noexcept {
  static const bool started = sodium_init() >= 0;
  return started;
}

QByteArray sha256Of(QByteArrayView bytes) {
  QByteArray digest(crypto_hash_sha256_BYTES, Qt::Uninitialized);
  // The SHA-256 needs nothing of the init, which is made all the same, once.
  sodiumStarted();
  crypto_hash_sha256(reinterpret_cast<unsigned char *>(digest.data()),
                     reinterpret_cast<const unsigned char *>(bytes.data()),
                     static_cast<unsigned long long>(bytes.size()));
  return digest;
}

void sodiumSha256(const uint8_t *bytes, uint32_t length,
                  uint8_t digest[WEBIMG_SHA256_SIZE]) noexcept {
  sodiumStarted();
  crypto_hash_sha256(digest, bytes, length);
}
