#ifndef WEBIMG_ADMIT_H
#define WEBIMG_ADMIT_H

/* Whether a device takes a whole web image: the one admission every device built on the kit
 * makes before it switches to an image, and what webup says a device would find. In order, the
 * first step that refuses is the verdict:
 *   layout      webimg_check, for the config's start address when check_start is set;
 *   manifest    webimg_manifest_check: in its form, listing every other file as it is, each
 *               file's SHA-256 (with the config's sha256); none at all refuses only when the
 *               config requires one;
 *   compatible  the manifest's, equal to the config's own when it names one (checked with the
 *               manifest, as webimg_manifest_check does);
 *   signature   with the config's keys: the manifest signed (UNSIGNED), stored where pack puts
 *               it, the last file of the chain as "/webimg.json" (MANIFEST_PLACE: the signature
 *               covers the manifest's bytes, not its name or its place), by a key held
 *               (OTHER_KEY), and verifying (BAD_SIGNATURE). The manifest binds the files'
 *               bytes only through their hashes, so keys without the config's sha256 or
 *               ed25519_verify refuse every image as BAD_SIGNATURE.
 * A step to come goes in this order too, after the signature, with a verdict of its own: last in
 * the enum below, and its receiver's reason beside it in webimg_rx.c's kAdmissionReasons.
 *
 * No allocation, no I/O: the image is read in place, and the crypto is the device's own
 * (webimg_sha256_fn, webimg_ed25519_verify_fn), neither of which may fail by unwinding. */

#include <stdint.h>

#include "webimg_check.h"
#include "webimg_manifest.h"
#include "webimg_sign.h"

#ifdef __cplusplus
extern "C" {
#endif

enum webimg_admit_verdict {
  WEBIMG_ADMIT_OK = 0,
  WEBIMG_ADMIT_BAD_IMAGE,      /* the layout check fails: detail->check */
  WEBIMG_ADMIT_BAD_MANIFEST,   /* not in its form, or not listing the image as it is, or
                                * required and absent (detail->manifest.verdict ABSENT) */
  WEBIMG_ADMIT_BAD_HASH,       /* a file's bytes do not have the SHA-256 listed */
  WEBIMG_ADMIT_INCOMPATIBLE,   /* the manifest's compatible is not the config's */
  WEBIMG_ADMIT_UNSIGNED,       /* keys held; no manifest, or an unsigned one */
  WEBIMG_ADMIT_MANIFEST_PLACE, /* keys held; the signed manifest is not the last file, or not
                                * stored rooted as "/webimg.json" */
  WEBIMG_ADMIT_OTHER_KEY,      /* signed by a key the device does not hold */
  WEBIMG_ADMIT_BAD_SIGNATURE   /* by the id of a key it holds, yet it does not verify */
};

/* What the device holds and checks. All zeros: any whole image is taken, unchecked beyond its
 * layout, as before images carried a manifest. */
struct webimg_admit_config {
  webimg_sha256_fn sha256; /* the device's SHA-256 for the manifest's hashes; NULL: unchecked */
  const char *compatible;  /* the device's own, NUL-terminated; NULL: not compared */
  const uint8_t (*keys)[WEBIMG_ED25519_KEY_SIZE]; /* the owner's public keys; */
  uint32_t key_count;                             /* 0: no signature is checked */
  webimg_ed25519_verify_fn ed25519_verify;        /* the device's, needed with keys */
  uint32_t start;                                 /* the address images are placed at... */
  uint8_t check_start;                            /* ...checked when this is not 0 */
  uint8_t require_manifest;                       /* not 0: an image without one is refused */
};

/* What the steps found, as far as the admission got: check always; manifest from the manifest
 * step on (ABSENT before it); the signature the manifest carries whenever the layout passed and
 * the manifest's first line reads, keys or not (a claim, until the signature step passed). */
struct webimg_admit_detail {
  struct webimg_check_result check;
  struct webimg_manifest_result manifest;
  struct webimg_signature signature;
  uint8_t signed_manifest; /* the manifest carries a signature: `signature` is set */
};

enum webimg_admit_verdict webimg_admit(const uint8_t *image, uint32_t length,
                                       const struct webimg_admit_config *config,
                                       struct webimg_admit_detail *detail);

#ifdef __cplusplus
}
#endif

#endif
