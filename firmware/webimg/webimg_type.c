/*
 * Maps a file name's extension, compared without case, to a Content-Type and a gzip flag. The
 * extension is what follows the last dot in the final path segment. Both public functions share
 * row_of's lookup in one table, so each extension's type and flag always come from the same row.
 */
#include "webimg_type.h"

#define LONGEST 11 /* "webmanifest" */

/* What the front-end builds of today emit, and the pictures and fonts pages use. */
static const struct {
  char extension[LONGEST + 1]; /* NUL-padded */
  unsigned char compressed;    /* pack --gzip stores it as NAME.gz */
  const char *type;
} kTypes[] = {
    {"htm", 1, "text/html"},
    {"html", 1, "text/html"},
    {"css", 1, "text/css"},
    {"js", 1, "text/javascript"},
    {"mjs", 1, "text/javascript"},
    {"cjs", 1, "text/javascript"},
    {"json", 1, "application/json"},
    {"map", 1, "application/json"},
    {"webmanifest", 1, "application/manifest+json"},
    {"txt", 1, "text/plain"},
    {"csv", 1, "text/csv"},
    {"xml", 1, "application/xml"},
    {"svg", 1, "image/svg+xml"},
    {"ico", 1, "image/x-icon"},
    {"wasm", 1, "application/wasm"},
    {"gif", 0, "image/gif"},
    {"png", 0, "image/png"},
    {"jpg", 0, "image/jpeg"},
    {"jpeg", 0, "image/jpeg"},
    {"webp", 0, "image/webp"},
    {"avif", 0, "image/avif"},
    {"woff", 0, "font/woff"},
    {"woff2", 0, "font/woff2"},
    {"ttf", 0, "font/ttf"},
    {"otf", 0, "font/otf"},
    {"pdf", 0, "application/pdf"},
    {"mp4", 0, "video/mp4"},
    {"webm", 0, "video/webm"},
};

static char lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

/* The row of the name's extension, or -1. */
static int row_of(const char *name, size_t length)
{
  size_t dot = length, i, k;
  while (dot > 0 && name[dot - 1] != '.' && name[dot - 1] != '/') --dot;
  /* Rejects names with no dot after the last slash, as in "/a.b/c", and extensions longer than any
     row. */
  if (dot == 0 || name[dot - 1] != '.' || length - dot > LONGEST) return -1;
  for (i = 0; i < sizeof kTypes / sizeof kTypes[0]; ++i) {
    const char *extension = kTypes[i].extension;
    for (k = 0; dot + k < length && lower(name[dot + k]) == extension[k]; ++k) {
    }
    /* The whole name must be used and the row's extension must end there. For "js" against "json",
       k is 2 but extension[2] is 'o', so there is no match. A trailing dot gives k 0, which
       matches no row. */
    if (dot + k == length && (k == LONGEST || extension[k] == '\0')) return (int)i;
  }
  return -1;
}

const char *webimg_type(const char *name, size_t length)
{
  const int row = row_of(name, length);
  return row < 0 ? "application/octet-stream" : kTypes[row].type;
}

int webimg_compressed(const char *name, size_t length)
{
  const int row = row_of(name, length);
  /* An unknown extension is never compressed. */
  return row >= 0 && kTypes[row].compressed;
}
