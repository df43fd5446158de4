#include "webimg_answer.h"

#include <string.h>

#include "webimg_type.h"

static int tchar(char c)
{
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         (c != '\0' && memchr("!#$%&'*+-.^_`|~", c, 15) != NULL);
}

static size_t blanks(const char *value, size_t length, size_t at)
{
  while (at < length && (value[at] == ' ' || value[at] == '\t')) ++at;
  return at;
}

/* Whether a token is `lower` (n bytes, in lower case), case aside. Every byte of a token is a
 * tchar, and of those only the letters meet a letter, '-' and '*' themselves, under | 0x20. */
static int same(const char *token, size_t length, const char *lower, size_t n)
{
  size_t i;
  if (length != n) return 0;
  for (i = 0; i < n; ++i)
    if ((token[i] | 0x20) != lower[i]) return 0;
  return 1;
}

/* A weight after "q=": 0 for zero, 1 for more, -1 for no weight. */
static int weight(const char *q, size_t n)
{
  size_t i;
  int some = 0;
  if (n == 0 || (q[0] != '0' && q[0] != '1') || (n > 1 && q[1] != '.')) return -1;
  for (i = 2; i < n; ++i) {
    if (q[i] < '0' || q[i] > '9') return -1;
    some |= q[i] != '0';
  }
  if (q[0] == '1') return some ? -1 : 1;
  return some;
}

static void named(uint8_t *seen, int taken)
{
  const uint8_t now = (uint8_t)(taken ? 2 : 1);
  if (now > *seen) *seen = now;
}

void webimg_accept_line(struct webimg_accept *accept, const char *value, size_t length)
{
  size_t at = 0;
  accept->heard = 1;
  for (;;) {
    size_t start, end;
    int taken = 1;
    at = blanks(value, length, at);
    if (at == length) return;
    if (value[at] == ',') { /* an empty element */
      ++at;
      continue;
    }
    for (start = at; at < length && tchar(value[at]); ++at) {
    }
    end = at;
    at = blanks(value, length, at);
    if (end == start) break;
    if (at < length && value[at] == ';') {
      size_t q;
      at = blanks(value, length, at + 1);
      if (length - at < 2 || (value[at] | 0x20) != 'q' || value[at + 1] != '=') break;
      for (q = at += 2; at < length && (value[at] == '.' || (value[at] >= '0' && value[at] <= '9'));
           ++at) {
      }
      taken = weight(value + q, at - q);
      if (taken < 0) break;
      at = blanks(value, length, at);
    }
    if (at < length && value[at] != ',') break;
    if (same(value + start, end - start, "gzip", 4) ||
        same(value + start, end - start, "x-gzip", 6))
      named(&accept->gzip, taken);
    else if (same(value + start, end - start, "*", 1))
      named(&accept->any, taken);
  }
  accept->unread = 1;
}

int webimg_accepts_gzip(const struct webimg_accept *accept)
{
  if (!accept->heard || accept->unread) return 1;
  if (accept->gzip) return accept->gzip == 2;
  return accept->any == 2;
}

/* The next element of an If-None-Match line from *at: 1 and *tag, *n at an entity-tag's
 * opaque-tag (its quotes included), 2 for "*", 0 at the line's end, -1 out of the grammar. */
static int next_tag(const char *value, size_t length, size_t *at, const char **tag, size_t *n)
{
  size_t i = *at;
  int kind = 2;
  for (;;) {
    i = blanks(value, length, i);
    if (i == length) return 0;
    if (value[i] != ',') break;
    ++i; /* an empty element */
  }
  if (value[i] == '*') {
    ++i;
  } else {
    const size_t start = i += (length - i >= 2 && value[i] == 'W' && value[i + 1] == '/') ? 2 : 0;
    if (i == length || value[i] != '"') return -1;
    /* etagc: 0x21, 0x23 to 0x7E, and obs-text */
    for (++i; i < length && value[i] != '"' && (uint8_t)value[i] >= 0x21u && value[i] != 0x7F;
         ++i) {
    }
    if (i == length || value[i] != '"') return -1;
    *tag = value + start;
    *n = ++i - start;
    kind = 1;
  }
  i = blanks(value, length, i);
  if (i < length && value[i] != ',') return -1;
  *at = i;
  return kind;
}

void webimg_match_line(struct webimg_match *match, const char *value, size_t length)
{
  size_t at = 0, n;
  const char *tag;
  int kind, tagged = 0;
  while ((kind = next_tag(value, length, &at, &tag, &n)) > 0) {
    if (kind == 1)
      tagged = 1;
    else if (match->any < 2)
      match->any++;
  }
  if (kind < 0) match->unread = 1;
  if (!tagged || match->unread) return;
  if (match->lines == WEBIMG_MATCH_LINES) {
    match->unread = 1;
    return;
  }
  match->line[match->lines] = value;
  match->length[match->lines] = length;
  match->lines++;
}

/* Whether the field names the tag `"hex"`, weakly compared; 0 for a field it disregards. */
static int matches(const struct webimg_match *match, const uint8_t *hex)
{
  unsigned k;
  if (match->unread || match->any > 1 || (match->any && match->lines)) return 0;
  if (match->any) return 1;
  for (k = 0; k < match->lines; ++k) {
    size_t at = 0, n;
    const char *tag;
    while (next_tag(match->line[k], match->length[k], &at, &tag, &n) == 1)
      if (n == WEBIMG_ETAG_DIGITS + 2u && memcmp(tag + 1, hex, WEBIMG_ETAG_DIGITS) == 0) return 1;
  }
  return 0;
}

void webimg_answer_path(const uint8_t *image, uint32_t length,
                        const struct webimg_manifest *manifest, const char *path,
                        size_t path_length, const struct webimg_accept *accept,
                        const struct webimg_match *match, struct webimg_answer *answer)
{
  struct webimg_file *file = &answer->file;
  answer->type = NULL;
  answer->encoding = NULL;
  answer->vary = NULL;
  answer->etag = NULL;
  answer->cache_control = NULL;
  if (!webimg_find(image, length, path, path_length, file)) {
    answer->status = 404;
    return;
  }
  if (manifest) answer->cache_control = "no-cache";
  if (file->gzip) {
    answer->vary = "Accept-Encoding";
    if (!webimg_accepts_gzip(accept)) {
      answer->status = 406;
      return;
    }
  }
  if (manifest && webimg_manifest_hash(manifest, file->name, file->name_length, &answer->etag) &&
      match && matches(match, answer->etag)) {
    answer->status = 304;
    return;
  }
  answer->status = 200;
  answer->encoding = file->gzip ? "gzip" : NULL;
  answer->type = webimg_type((const char *)file->name, file->name_length - (file->gzip ? 3u : 0u));
}
