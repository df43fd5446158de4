#include "webimg_admit.h"

#include <stddef.h>

static enum webimg_admit_verdict manifest_step(const uint8_t *image, uint32_t length,
                                               const struct webimg_admit_config *c,
                                               struct webimg_admit_detail *d)
{
  d->manifest = webimg_manifest_check(image, length, c->compatible, c->sha256);
  switch (d->manifest.verdict) {
  case WEBIMG_MANIFEST_OK: return WEBIMG_ADMIT_OK;
  case WEBIMG_MANIFEST_ABSENT:
    return c->require_manifest ? WEBIMG_ADMIT_BAD_MANIFEST : WEBIMG_ADMIT_OK;
  case WEBIMG_MANIFEST_HASH: return WEBIMG_ADMIT_BAD_HASH;
  case WEBIMG_MANIFEST_INCOMPATIBLE: return WEBIMG_ADMIT_INCOMPATIBLE;
  case WEBIMG_MANIFEST_BAD: break;
  }
  return WEBIMG_ADMIT_BAD_MANIFEST;
}

static enum webimg_admit_verdict signature_step(const struct webimg_admit_config *c,
                                                const struct webimg_manifest *m,
                                                struct webimg_admit_detail *d)
{
  if (c->key_count == 0) return WEBIMG_ADMIT_OK;
  if (!d->signed_manifest) return WEBIMG_ADMIT_UNSIGNED;
  /* Where pack puts it: the signature covers the manifest's bytes, not its name or place. */
  if (!m->rooted || m->file + 1u != d->check.files) return WEBIMG_ADMIT_MANIFEST_PLACE;
  /* Without the files' hashes checked, a signed manifest vouches for no page. */
  if (c->sha256 == NULL || c->ed25519_verify == NULL) return WEBIMG_ADMIT_BAD_SIGNATURE;
  switch (webimg_signature_verify(m, &d->signature, c->keys, c->key_count, c->sha256,
                                  c->ed25519_verify)) {
  case WEBIMG_SIGNATURE_OK: return WEBIMG_ADMIT_OK;
  case WEBIMG_SIGNATURE_NONE: return WEBIMG_ADMIT_UNSIGNED;
  case WEBIMG_SIGNATURE_OTHER_KEY: return WEBIMG_ADMIT_OTHER_KEY;
  case WEBIMG_SIGNATURE_BAD: break;
  }
  return WEBIMG_ADMIT_BAD_SIGNATURE;
}

enum webimg_admit_verdict webimg_admit(const uint8_t *image, uint32_t length,
                                       const struct webimg_admit_config *config,
                                       struct webimg_admit_detail *detail)
{
  struct webimg_manifest m;
  enum webimg_admit_verdict v;

  /* Field by field: an initialiser becomes a call to memset, outside what the kit links. */
  detail->manifest.verdict = WEBIMG_MANIFEST_ABSENT;
  detail->signed_manifest = 0;

  detail->check = webimg_check(image, length, config->check_start ? &config->start : NULL);
  if (detail->check.rule != WEBIMG_OK) return WEBIMG_ADMIT_BAD_IMAGE;
  /* Only a checked chain is walked for the manifest: the layout comes first. */
  if (webimg_manifest_find(image, length, &m) == 1 &&
      webimg_manifest_signature(&m, &detail->signature))
    detail->signed_manifest = 1;

  v = manifest_step(image, length, config, detail);
  if (v == WEBIMG_ADMIT_OK) v = signature_step(config, &m, detail);
  return v;
}
