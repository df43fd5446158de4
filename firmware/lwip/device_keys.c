/*
 * Reads an owner's public key from a one-line text file made of the tag "webup-ed25519 " and the
 * key in base64. It also names a key by the hex of the first bytes of its SHA-256, and turns
 * libsodium's detached Ed25519 verify into a yes or no.
 */
#include "device_keys.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "sodium.h"

#define TAG "webup-ed25519 "

int device_key_read(const char *path, uint8_t key[WEBIMG_ED25519_KEY_SIZE], char *error,
                    size_t error_size)
{
  /* At most 256 bytes of the file are read; the extra byte holds the NUL. */
  char text[257];
  size_t length, decoded = 0;
  const char *end = NULL;
  FILE *file = fopen(path, "rb");
  if (!file) {
    snprintf(error, error_size, "cannot read %s: %s", path, strerror(errno));
    return -1;
  }
  length = fread(text, 1, sizeof text - 1, file);
  fclose(file);
  text[length] = '\0';
  /* Only one trailing '\n' is dropped; any other byte left at the end stops the decoding early and
     fails the end check below. */
  if (length > 0 && text[length - 1] == '\n') text[--length] = '\0';
  /* The file is accepted only if it holds more than the tag and begins with it, and the base64
     decodes right up to the last byte into exactly WEBIMG_ED25519_KEY_SIZE bytes. */
  if (length <= strlen(TAG) || memcmp(text, TAG, strlen(TAG)) != 0 ||
      sodium_base642bin(key, WEBIMG_ED25519_KEY_SIZE, text + strlen(TAG), length - strlen(TAG),
                        NULL, &decoded, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text + length || decoded != WEBIMG_ED25519_KEY_SIZE) {
    snprintf(error, error_size,
             "%s is not a webup public key: 'webup key new FILE' writes one as FILE.pub", path);
    return -1;
  }
  return 0;
}

void device_key_id(const uint8_t key[WEBIMG_ED25519_KEY_SIZE], char id[2 * WEBIMG_KEY_ID_SIZE + 1])
{
  uint8_t digest[crypto_hash_sha256_BYTES];
  /* The id is the first WEBIMG_KEY_ID_SIZE bytes of the digest, written as two hex digits each,
     with a NUL at the end. */
  crypto_hash_sha256(digest, key, WEBIMG_ED25519_KEY_SIZE);
  sodium_bin2hex(id, 2 * WEBIMG_KEY_ID_SIZE + 1, digest, WEBIMG_KEY_ID_SIZE);
}

int device_ed25519_verify(const uint8_t signature[WEBIMG_ED25519_SIGNATURE_SIZE],
                          const uint8_t *message, uint32_t length,
                          const uint8_t key[WEBIMG_ED25519_KEY_SIZE])
{
  /* libsodium's 0 for a valid signature becomes 1, and its failure becomes 0. */
  return crypto_sign_verify_detached(signature, message, length, key) == 0;
}
