#ifndef CRYPTO_H
#define CRYPTO_H

/* The device's SHA-256 and Ed25519 verify, which the kit's checks are given: libsodium's, from
 * Debian's source package, compiled for the M4 (its verify path only). */

#include <stddef.h>
#include <stdint.h>

#include "webimg/webimg_manifest.h"
#include "webimg/webimg_sign.h"

void crypto_sha256(const uint8_t *bytes, uint32_t length, uint8_t digest[WEBIMG_SHA256_SIZE]);
int crypto_ed25519_verify(const uint8_t signature[WEBIMG_ED25519_SIGNATURE_SIZE],
                          const uint8_t *message, uint32_t length,
                          const uint8_t key[WEBIMG_ED25519_KEY_SIZE]);
/* A key file of webup key new, read over semihosting: 0, or -1 and why. */
int crypto_key_read(const char *path, uint8_t key[WEBIMG_ED25519_KEY_SIZE], char *error,
                    size_t error_size);
void crypto_key_id(const uint8_t key[WEBIMG_ED25519_KEY_SIZE], char id[2 * WEBIMG_KEY_ID_SIZE + 1]);

#endif
