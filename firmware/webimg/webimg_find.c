#include "webimg_find.h"

#include <string.h>

#include "webimg_layout.h"
#include "webimg_type.h"

int webimg_unrooted(const uint8_t *name, size_t name_length)
{
  return name_length == 0 || name[0] != '/';
}

/* Whether the stored name (name_length bytes, no NUL) is the path followed by suffix, and by
 * ".gz" too when gzip is set. */
static int names(const uint8_t *name, size_t name_length, const char *path, size_t path_length,
                 const char *suffix, size_t suffix_length, int gzip)
{
  const size_t gz_length = gzip ? 3u : 0u;
  if (webimg_unrooted(name, name_length)) {
    if (path_length == 0 || path[0] != '/') return 0;
    path++;
    path_length--;
  }
  /* An empty path may come as a null pointer, which memcmp must not be given even for 0 bytes. */
  return name_length == path_length + suffix_length + gz_length &&
         (path_length == 0 || memcmp(name, path, path_length) == 0) &&
         memcmp(name + path_length, suffix, suffix_length) == 0 &&
         memcmp(name + path_length + suffix_length, ".gz", gz_length) == 0;
}

static int lookup(const uint8_t *image, uint32_t length, const char *path, size_t path_length,
                  const char *suffix, size_t suffix_length, int gzip, struct webimg_file *file)
{
  uint32_t s, entry, left;

  if (length < 4u + WEBIMG_ENTRY_SIZE) return 0;
  /* The start address as the image states it: the walk begins at file 0's entry. */
  s = webimg_start_of(image, length);
  entry = webimg_entry_at(length, 0);
  for (left = length / WEBIMG_ENTRY_SIZE; left > 0; --left) {
    const uint8_t *e = image + entry;
    const uint32_t name_at = webimg_word(e + 4) - s;
    const uint32_t data_at = webimg_word(e + 8) - s;
    const uint32_t size = webimg_word(e + 12);
    const uint32_t next = webimg_word(e);

    if (name_at < length) {
      const uint8_t *name = image + name_at;
      const uint8_t *nul = memchr(name, 0, length - name_at);
      if (nul != NULL && data_at <= length && size <= length - data_at &&
          names(name, (size_t)(nul - name), path, path_length, suffix, suffix_length, gzip)) {
        file->data = image + data_at;
        file->size = size;
        file->name = name;
        file->name_length = (uint32_t)(nul - name);
        file->gzip = gzip;
        return 1;
      }
    }
    if (next == 0) return 0;
    entry = next - s;
    if (entry > length - WEBIMG_ENTRY_SIZE) return 0;
  }
  return 0;
}

int webimg_find(const uint8_t *image, uint32_t length, const char *path, size_t path_length,
                struct webimg_file *file)
{
  /* A folder's index.htm, its gzip form, index.html, its gzip form; a name, its gzip form when
   * it is of a type that is compressed (an index page always is). */
  const int folder = path_length > 0 && path[path_length - 1] == '/';
  const unsigned forms = folder ? 4u : 2u;
  const int gzip_forms = folder || webimg_compressed(path, path_length);
  unsigned form;
  for (form = 0; form < forms; ++form)
    if ((gzip_forms || (form & 1) == 0) &&
        lookup(image, length, path, path_length, "index.html", folder ? 9u + form / 2 : 0u,
               (int)(form & 1), file))
      return 1;
  return 0;
}

size_t webimg_gzip_source(const uint8_t *name, size_t name_length)
{
  const size_t n = sizeof WEBIMG_GZIP_SUFFIX - 1u, source = name_length - n;
  if (name_length <= n || memcmp(name + source, WEBIMG_GZIP_SUFFIX, n) != 0) return 0;
  if (name[source - 1] == '/' || !webimg_compressed((const char *)name, source)) return 0;
  return source;
}
