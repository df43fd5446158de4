#include "webimg_check.h"

#include <string.h>

#include "webimg_layout.h"

static struct webimg_check_result broken(struct webimg_check_result r, enum webimg_rule rule,
                                         uint32_t offset)
{
  r.rule = rule;
  r.offset = offset;
  return r;
}

struct webimg_check_result webimg_check(const uint8_t *image, uint32_t length,
                                        const uint32_t *start)
{
  struct webimg_check_result r;
  uint32_t s, entry, name_at, i, names = 0;

  /* Field by field: an initialiser becomes a call to memset, outside what the kit links. */
  r.rule = WEBIMG_OK;
  r.offset = 0;
  r.start = 0;
  r.files = 0;
  r.file = 0;

  if (length < WEBIMG_MIN_LENGTH) return broken(r, WEBIMG_TOO_SHORT, 0);
  if (length % 4u != 0) return broken(r, WEBIMG_NOT_WORDS, 0);
  s = webimg_start_of(image, length);
  r.start = s;

  /* Addresses are compared as offsets, S subtracted modulo 2^32: an image laid out across the
   * top of memory wraps round like the device's addresses do. */
  entry = webimg_entry_at(length, 0);
  name_at = 4;
  for (;;) {
    const uint8_t *e = image + entry;
    const uint8_t *name = image + name_at;
    const uint8_t *nul;
    uint32_t data_at, size, next;

    r.file = r.files;

    if (webimg_word(e + 4) - s != name_at) return broken(r, WEBIMG_NAME_ADDR, entry + 4);
    nul = memchr(name, 0, entry - name_at);
    if (nul == NULL) return broken(r, WEBIMG_NAME_NO_NUL, name_at);
    if (nul == name) return broken(r, WEBIMG_NAME_EMPTY, name_at);
    if (r.files == WEBIMG_MAX_FILES) return broken(r, WEBIMG_TOO_MANY_FILES, entry);
    names += (uint32_t)(nul - name) + 1u;
    if (names > WEBIMG_MAX_NAME_TOTAL) return broken(r, WEBIMG_NAMES_TOO_LONG, name_at);
    data_at = (uint32_t)(nul + 1 - image);
    if (webimg_word(e + 8) - s != data_at) return broken(r, WEBIMG_DATA_ADDR, entry + 8);
    /* At least one filler byte lies between the last content and the directory. */
    size = webimg_word(e + 12);
    if (size >= entry - data_at) return broken(r, WEBIMG_DATA_SIZE, entry + 12);
    name_at = data_at + size;
    r.files++;

    next = webimg_word(e);
    if (next == 0) break;
    if (next - s != entry - WEBIMG_ENTRY_SIZE) return broken(r, WEBIMG_NEXT_ADDR, entry);
    /* The next entry must leave room for its file's name (a byte and its NUL) and a filler
     * byte; name_at < entry here, so the difference cannot wrap. */
    if (entry - name_at < WEBIMG_ENTRY_SIZE + 3u) return broken(r, WEBIMG_DIRECTORY_FULL, entry);
    entry -= WEBIMG_ENTRY_SIZE;
  }

  /* entry is now the directory's first byte. */
  if (entry - name_at > 4u)
    for (i = name_at; i < entry; ++i)
      if (image[i] != 0) return broken(r, WEBIMG_FILLER, name_at);
  if (start != NULL && *start != s) return broken(r, WEBIMG_WRONG_START, 0);
  return r;
}
