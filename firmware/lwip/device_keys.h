#ifndef DEVICE_KEYS_H
#define DEVICE_KEYS_H

/* The owner's public keys the device takes images signed by, read from webup's .pub files. */

#include <stddef.h>
#include <stdint.h>

#include "webimg/webimg_sign.h"

/* Enough to hold the key in use and those replacing it. */
#define DEVICE_KEYS_MAX 4u

/* 0 and key set from the file's one line, `webup-ed25519 ` and the key in base64; else -1, with
 * why (naming the file) in error. */
int device_key_read(const char *path, uint8_t key[WEBIMG_ED25519_KEY_SIZE], char *error,
                    size_t error_size);

/* The key's id as webup names it: 16 hex digits and a NUL. */
void device_key_id(const uint8_t key[WEBIMG_ED25519_KEY_SIZE], char id[2 * WEBIMG_KEY_ID_SIZE + 1]);

/* libsodium's verify, as the kit takes one. */
int device_ed25519_verify(const uint8_t signature[WEBIMG_ED25519_SIGNATURE_SIZE],
                          const uint8_t *message, uint32_t length,
                          const uint8_t key[WEBIMG_ED25519_KEY_SIZE]);

#endif
