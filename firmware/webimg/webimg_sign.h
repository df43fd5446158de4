#ifndef WEBIMG_SIGN_H
#define WEBIMG_SIGN_H

/* The signature of an image: an Ed25519 signature in its manifest's last line over every byte of
 * the manifest before it (docs/manifest.md). The manifest lists the name, size and SHA-256 of
 * every other file, so once the manifest's own check has passed, a good signature vouches for
 * every stored name and every byte of every file's content. It vouches for nothing else: not
 * the filler bytes after the last content, not the entries' reserved words, and not the
 * manifest's own name or place in the chain, which webimg_admit holds to where pack puts it.
 *
 * The kit verifies nothing itself: the device gives it its Ed25519 verify (its own crypto, a
 * hardware engine, libsodium on a host), as it gives the SHA-256. A device holds one or more
 * public keys, so that a key can be replaced in the field: an image signed by any of them is
 * taken. No allocation; 64 bytes of stack for the signature. */

#include <stdint.h>

#include "webimg_manifest.h"

#ifdef __cplusplus
extern "C" {
#endif

#define WEBIMG_ED25519_KEY_SIZE 32u
#define WEBIMG_ED25519_SIGNATURE_SIZE 64u
/* A key's id: the first 8 bytes of its SHA-256, written as 16 hex digits. */
#define WEBIMG_KEY_ID_SIZE 8u

/* 1 when `signature` is the key's over the message. */
typedef int (*webimg_ed25519_verify_fn)(const uint8_t signature[WEBIMG_ED25519_SIGNATURE_SIZE],
                                        const uint8_t *message, uint32_t length,
                                        const uint8_t key[WEBIMG_ED25519_KEY_SIZE]);

enum webimg_signature_verdict {
  WEBIMG_SIGNATURE_OK = 0,
  WEBIMG_SIGNATURE_NONE,      /* the image's manifest is not signed, or it holds none */
  WEBIMG_SIGNATURE_OTHER_KEY, /* signed by a key the device does not hold */
  WEBIMG_SIGNATURE_BAD        /* by the id of a key it holds, yet it does not verify: the
                               * manifest changed after signing, or the signature did */
};

struct webimg_signature {
  const uint8_t *key_id;    /* its 16 hex digits, in the manifest's bytes */
  const uint8_t *signature; /* its 128 hex digits, the same */
  uint32_t signed_length;   /* the manifest's bytes it covers, from the first */
};

/* 1 and *signature set when the manifest's last line carries a signature; 0 when it does not. For
 * a manifest that passed webimg_manifest_check. */
int webimg_manifest_signature(const struct webimg_manifest *manifest,
                              struct webimg_signature *signature);

/* The check a device holding `key_count` keys makes, after webimg_manifest_check has passed. With
 * a SHA-256 it takes the key the signature's id names (OTHER_KEY when it holds none such);
 * without, it tries each (OTHER_KEY when none verifies). */
enum webimg_signature_verdict webimg_signature_check(const uint8_t *image, uint32_t length,
                                                     const uint8_t (*keys)[WEBIMG_ED25519_KEY_SIZE],
                                                     uint32_t key_count, webimg_sha256_fn sha256,
                                                     webimg_ed25519_verify_fn verify);

/* The same for the signature a manifest's last line carries, as webimg_manifest_signature
 * read it: what webimg_admit runs, the manifest found already. */
enum webimg_signature_verdict webimg_signature_verify(
    const struct webimg_manifest *manifest, const struct webimg_signature *signature,
    const uint8_t (*keys)[WEBIMG_ED25519_KEY_SIZE], uint32_t key_count, webimg_sha256_fn sha256,
    webimg_ed25519_verify_fn verify);

#ifdef __cplusplus
}
#endif

#endif
