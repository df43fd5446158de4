/*
 * Adapts libsodium's SHA-256 and detached Ed25519 verify to the kit's signatures, and reads a
 * public key file over semihosting: a fixed tag, then base64 that must decode to exactly one key
 * with nothing after it.
 */
#include "crypto.h"

#include <stdio.h>
#include <string.h>

#include "semihost.h"
#include "sodium/crypto_hash_sha256.h"
#include "sodium/crypto_sign_ed25519.h"
#include "sodium/utils.h"

#define TAG "webup-ed25519 "

void crypto_sha256(const uint8_t *bytes, uint32_t length, uint8_t digest[WEBIMG_SHA256_SIZE])
{
  crypto_hash_sha256(digest, bytes, length);
}

int crypto_ed25519_verify(const uint8_t signature[WEBIMG_ED25519_SIGNATURE_SIZE],
                          const uint8_t *message, uint32_t length,
                          const uint8_t key[WEBIMG_ED25519_KEY_SIZE])
{
  /* libsodium answers 0 for a good signature; this turns that into 1 for good and 0 for bad. */
  return crypto_sign_ed25519_verify_detached(signature, message, length, key) == 0;
}

int crypto_key_read(const char *path, uint8_t key[WEBIMG_ED25519_KEY_SIZE], char *error,
                    size_t error_size)
{
  uint8_t text[257];
  const long got = semihost_read_file(path, text, sizeof text - 1);
  if (got < 0) {
    snprintf(error, error_size, "webup-m4: cannot read %s through semihosting", path);
    return -1;
  }
  size_t length = (size_t)got, decoded = 0;
  const char *end = NULL;
  text[length] = '\0';
  /* One trailing newline is dropped, so a file saved with one still ends exactly where its base64
     ends. */
  if (length > 0 && text[length - 1] == '\n') text[--length] = '\0';
  const char *base64 = (const char *)text + strlen(TAG);
  /* end must land on the text's end, so bytes left over after the base64 refuse the file rather
     than being ignored. */
  if (length <= strlen(TAG) || memcmp(text, TAG, strlen(TAG)) != 0 ||
      sodium_base642bin(key, WEBIMG_ED25519_KEY_SIZE, base64, length - strlen(TAG), NULL, &decoded,
                        &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != (const char *)text + length || decoded != WEBIMG_ED25519_KEY_SIZE) {
    snprintf(error, error_size,
             "webup-m4: %s is not a webup public key: 'webup key new FILE' writes one as FILE.pub",
             path);
    return -1;
  }
  return 0;
}

void crypto_key_id(const uint8_t key[WEBIMG_ED25519_KEY_SIZE], char id[2 * WEBIMG_KEY_ID_SIZE + 1])
{
  uint8_t digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, key, WEBIMG_ED25519_KEY_SIZE);
  /* The id is the first WEBIMG_KEY_ID_SIZE bytes of the key's SHA-256, written as hex. */
  sodium_bin2hex(id, 2 * WEBIMG_KEY_ID_SIZE + 1, digest, WEBIMG_KEY_ID_SIZE);
}
