#include "webimg_type.h"

static const struct {
  char extension[6]; /* NUL-padded */
  const char *type;
} kTypes[] = {
    {"htm", "text/html"},         {"html", "text/html"},        {"css", "text/css"},
    {"js", "text/javascript"},    {"json", "application/json"}, {"txt", "text/plain"},
    {"xml", "application/xml"},   {"gif", "image/gif"},         {"png", "image/png"},
    {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},       {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"},      {"woff", "font/woff"},        {"woff2", "font/woff2"},
    {"wasm", "application/wasm"},
};

static char lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

const char *webimg_type(const char *name, size_t length)
{
  size_t dot = length, i, k;
  while (dot > 0 && name[dot - 1] != '.' && name[dot - 1] != '/') --dot;
  if (dot == 0 || name[dot - 1] != '.' || length - dot > 5) return "application/octet-stream";
  for (i = 0; i < sizeof kTypes / sizeof kTypes[0]; ++i) {
    const char *extension = kTypes[i].extension;
    for (k = 0; dot + k < length && lower(name[dot + k]) == extension[k]; ++k) {
    }
    if (dot + k == length && (k == 5 || extension[k] == '\0')) return kTypes[i].type;
  }
  return "application/octet-stream";
}
