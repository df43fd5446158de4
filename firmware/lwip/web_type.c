/*
 * Maps a file name's extension to a Content-Type by a linear scan of a fixed table, compared
 * without regard to case; a name with no extension falls back to the octet-stream type.
 */
#include "web_type.h"

#include <string.h>

static const struct {
  const char *extension, *type;
} kTypes[] = {
    {"htm", "text/html"},       {"html", "text/html"},        {"css", "text/css"},
    {"js", "text/javascript"},  {"json", "application/json"}, {"txt", "text/plain"},
    {"xml", "application/xml"}, {"gif", "image/gif"},         {"png", "image/png"},
    {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},       {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"},    {"woff", "font/woff"},        {"woff2", "font/woff2"},
    {"wasm", "application/wasm"},
};

const char *web_type(const char *name, size_t length)
{
  /* Scans back to the last '.' or '/'; reaching a slash first, or neither, means no extension, as
     in "a.b/file". */
  size_t dot = length;
  while (dot > 0 && name[dot - 1] != '.' && name[dot - 1] != '/') --dot;
  if (dot == 0 || name[dot - 1] != '.') return "application/octet-stream";
  const size_t n = length - dot;
  for (size_t i = 0; i < sizeof kTypes / sizeof kTypes[0]; ++i) {
    const char *extension = kTypes[i].extension;
    if (strlen(extension) != n) continue;
    /* Or-ing 0x20 lowers ASCII capitals, so "index.HTML" (dot 6, n 4) matches "html". */
    size_t k = 0;
    while (k < n && (name[dot + k] | 0x20) == extension[k]) ++k;
    if (k == n) return kTypes[i].type;
  }
  return "application/octet-stream";
}
