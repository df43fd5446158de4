#ifndef WEBIMG_MANIFEST_H
#define WEBIMG_MANIFEST_H

/* The manifest of a web image, "/webimg.json": the version, the device it is for, and the size
 * and SHA-256 of every other file, in one canonical form (docs/manifest.md) that is read here in
 * place, line by line, without allocation.
 *
 * Every function is meant for an image that passed webimg_check: the chain is then known to be
 * whole, and the walk reads the entries where the format puts them. The manifest's own bytes
 * are read as outside input: every read is bounded by its size. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WEBIMG_MANIFEST_NAME "webimg.json" /* stored as "/webimg.json", or unrooted */
#define WEBIMG_MANIFEST_FORMAT 1u
#define WEBIMG_MANIFEST_TEXT_MAX 64u /* bytes of version and of compatible */
#define WEBIMG_SHA256_SIZE 32u

/* The device's SHA-256 (mbedTLS, a hardware engine, libsodium on a host): the kit has none. */
typedef void (*webimg_sha256_fn)(const uint8_t *bytes, uint32_t length,
                                 uint8_t digest[WEBIMG_SHA256_SIZE]);

enum webimg_manifest_verdict {
  WEBIMG_MANIFEST_OK = 0,
  WEBIMG_MANIFEST_ABSENT,      /* the image holds no manifest */
  WEBIMG_MANIFEST_BAD,         /* not in the form, another start, a file missing, extra, of
                                * another name or size */
  WEBIMG_MANIFEST_HASH,        /* a file's bytes do not have the SHA-256 listed */
  WEBIMG_MANIFEST_INCOMPATIBLE /* compatible is not the device's own */
};

struct webimg_manifest_result {
  enum webimg_manifest_verdict verdict;
  uint32_t file;   /* the file of the image the verdict is about, counted from 0 in chain order:
                    * for BAD, the first file not listed as it is, or the manifest itself when
                    * the fault lies in its own form; for HASH, the file whose bytes differ */
  uint32_t offset; /* BAD: in the manifest's bytes, the start of the line at fault, or where its
                    * first line goes wrong */
};

/* What the first line says, read in place. */
struct webimg_manifest {
  const uint8_t *bytes; /* the manifest's content in the image */
  uint32_t size;
  uint32_t file;  /* its place in the chain */
  uint8_t rooted; /* stored as "/webimg.json", with its "/", as pack stores it */
  uint32_t start; /* as it states it */
  const uint8_t *version;
  uint32_t version_length;
  const uint8_t *compatible;
  uint32_t compatible_length;
  uint32_t files_at; /* offset of the first file's line in bytes */
};

/* 1: the image holds a manifest and its first line reads (*manifest set); 0: it holds none;
 * -1: it holds one whose first line is not in the form (*manifest has bytes, size and file). */
int webimg_manifest_find(const uint8_t *image, uint32_t length, struct webimg_manifest *manifest);

/* The whole check a device makes before it switches: the manifest in its form, listing every
 * other file as it is, with the image's start; compatible equal to the device's own when
 * `compatible` is not NULL (a NUL-terminated string); each file's hash, when sha256 is not NULL.
 * ABSENT when the image holds none: whether that refuses it is the caller's rule. */
struct webimg_manifest_result webimg_manifest_check(const uint8_t *image, uint32_t length,
                                                    const char *compatible,
                                                    webimg_sha256_fn sha256);

/* The SHA-256 the manifest lists for a stored name (bytes, no NUL, as the image stores it):
 * 1 and *hex at its 64 lower-case hex digits, inside the manifest's bytes; 0 when it lists no
 * such name. For a server's ETag. */
int webimg_manifest_hash(const struct webimg_manifest *manifest, const uint8_t *name,
                         uint32_t name_length, const uint8_t **hex);

#ifdef __cplusplus
}
#endif

#endif
