/*
 * Finds and checks the Ed25519 signature on the last line of an image's manifest.
 * webimg_manifest_signature locates that line at a fixed length from the manifest's end and keeps
 * pointers into the manifest's bytes. webimg_signature_verify decodes the hex and tries the
 * device's keys, using each key's SHA-256 id to filter when a hash function is given.
 * webimg_signature_check chains manifest lookup, signature parsing and verification.
 */
#include "webimg_sign.h"

#include <stddef.h>

#include "webimg_hex.h"

int webimg_manifest_signature(const struct webimg_manifest *manifest,
                              struct webimg_signature *signature)
{
  /* The last line: `],"key":"ID","ed25519":"SIG"}` and its line end, checked whole already. */
  static const char lead[] = "],\"key\":\"";
  const uint32_t lead_length = (uint32_t)(sizeof lead - 1u);
  /* The line is 9 + 16 + 13 + 128 + 3 = 169 bytes. The 13 are the text between the id and the
     signature, and the 3 are the closing quote, the brace and a one-byte line end. */
  const uint32_t line_length =
      lead_length + 2u * WEBIMG_KEY_ID_SIZE + 13u + 2u * WEBIMG_ED25519_SIGNATURE_SIZE + 3u;
  uint32_t i;
  const uint8_t *line;
  if (manifest->size < line_length) return 0;
  line = manifest->bytes + manifest->size - line_length;
  for (i = 0; i < lead_length; ++i)
    if (line[i] != (uint8_t)lead[i]) return 0;
  signature->key_id = line + lead_length;
  /* Skips the id's 16 hex digits and the 13 bytes of text between them. */
  signature->signature = signature->key_id + 2u * WEBIMG_KEY_ID_SIZE + 13u;
  /* Read as outside input all the same: only hex digits are ever decoded. */
  for (i = 0; i < 2u * WEBIMG_ED25519_SIGNATURE_SIZE; ++i)
    if (webimg_hex_value(signature->signature[i]) < 0) return 0;
  /* The signature covers every manifest byte before its own line. */
  signature->signed_length = manifest->size - line_length;
  return 1;
}

enum webimg_signature_verdict webimg_signature_verify(
    const struct webimg_manifest *manifest, const struct webimg_signature *s,
    const uint8_t (*keys)[WEBIMG_ED25519_KEY_SIZE], uint32_t key_count, webimg_sha256_fn sha256,
    webimg_ed25519_verify_fn verify)
{
  uint8_t signature[WEBIMG_ED25519_SIGNATURE_SIZE];
  uint32_t i, k;
  int named = 0;
  /* Every signature digit was checked as hex when the line was parsed, so each nibble is 0 to 15. */
  for (i = 0; i < WEBIMG_ED25519_SIGNATURE_SIZE; ++i)
    signature[i] = (uint8_t)(webimg_hex_value(s->signature[2u * i]) << 4 |
                             webimg_hex_value(s->signature[2u * i + 1u]));
  for (k = 0; k < key_count; ++k) {
    if (sha256 != NULL) {
      uint8_t digest[WEBIMG_SHA256_SIZE];
      sha256(keys[k], WEBIMG_ED25519_KEY_SIZE, digest);
      /* A key whose id does not match is never passed to verify. */
      if (!webimg_hex_spells(s->key_id, digest, WEBIMG_KEY_ID_SIZE)) continue;
      named = 1;
    }
    if (verify(signature, manifest->bytes, s->signed_length, keys[k])) return WEBIMG_SIGNATURE_OK;
  }
  /* named can only be set when sha256 is given. Without it, a signature that fails every key gives
     OTHER_KEY, never BAD. */
  return named ? WEBIMG_SIGNATURE_BAD : WEBIMG_SIGNATURE_OTHER_KEY;
}

enum webimg_signature_verdict webimg_signature_check(const uint8_t *image, uint32_t length,
                                                     const uint8_t (*keys)[WEBIMG_ED25519_KEY_SIZE],
                                                     uint32_t key_count, webimg_sha256_fn sha256,
                                                     webimg_ed25519_verify_fn verify)
{
  struct webimg_manifest manifest;
  struct webimg_signature s;
  /* Any result from webimg_manifest_find other than 1 counts the same as a missing signature line:
     NONE. */
  if (webimg_manifest_find(image, length, &manifest) != 1 ||
      !webimg_manifest_signature(&manifest, &s))
    return WEBIMG_SIGNATURE_NONE;
  return webimg_signature_verify(&manifest, &s, keys, key_count, sha256, verify);
}
