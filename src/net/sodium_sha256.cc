#include "net/sodium_sha256.h"

#include <sodium.h>

void sodiumSha256(const uint8_t *bytes, uint32_t length, uint8_t digest[WEBIMG_SHA256_SIZE]) {
  // libsodium asks for sodium_init() before any other call; it is safe to call from any thread.
  [[maybe_unused]] static const int ready = sodium_init();
  crypto_hash_sha256(digest, bytes, length);
}
