#include "core/web_types.h"

namespace {
struct WebType {
  const char *extension;
  const char *type;
};

constexpr WebType kWebTypes[] = {
    {"htm", "text/html"},         {"html", "text/html"},        {"css", "text/css"},
    {"js", "text/javascript"},    {"json", "application/json"}, {"txt", "text/plain"},
    {"xml", "application/xml"},   {"gif", "image/gif"},         {"png", "image/png"},
    {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},       {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"},      {"woff", "font/woff"},        {"woff2", "font/woff2"},
    {"wasm", "application/wasm"},
};
}  // namespace

QByteArray contentTypeFor(const QByteArray &name) {
  const qsizetype slash = name.lastIndexOf('/');
  const qsizetype dot = name.lastIndexOf('.');
  if (dot > slash) {
    const QByteArray extension = name.mid(dot + 1).toLower();
    for (const WebType &web : kWebTypes)
      if (extension == web.extension) return web.type;
  }
  return "application/octet-stream";
}
