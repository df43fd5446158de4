/*
 * Parses a request's Accept-Encoding and If-None-Match lines into accept and match records, then
 * answers the request from an image. The status can be 413, 405, 503, 404, 406, 304 or 200, and
 * the header lines are built in the answer's own buffers. Each header line is fed to
 * webimg_accept_line or webimg_match_line before webimg_answer_request runs, and the records build
 * up over several lines. A match keeps pointers into the caller's lines rather than copies.
 */
#include "webimg_answer.h"

#include <string.h>

#include "webimg_type.h"

static int tchar(char c)
{
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         (c != '\0' && memchr("!#$%&'*+-.^_`|~", c, 15) != NULL);
}

/* Returns the first index at or after at that is not a space or a tab, or length. */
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
  /* Examples: "0.5" gives some = 1, so 1; "0.000" gives 0; "1" and "1.0" give 1; "1.001" and "2"
     give -1. */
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
  /* 2 outranks 1, so a coding named once with q=0 and once with a weight stays accepted; 0 means
     never named. */
  const uint8_t now = (uint8_t)(taken ? 2 : 1);
  if (now > *seen) *seen = now;
}

void webimg_accept_line(struct webimg_accept *accept, const char *value, size_t length)
{
  size_t at = 0;
  /* Set before any parsing, so even an empty line counts as heard. */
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
    /* An element that does not start with a token, such as ";q=1", makes the whole line unread. */
    if (end == start) break;
    if (at < length && value[at] == ';') {
      size_t q;
      at = blanks(value, length, at + 1);
      /* Only a q parameter is understood; any other parameter ends parsing with the line unread. */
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
  /* Reached only through a break: an unreadable line makes webimg_accepts_gzip allow gzip. */
  accept->unread = 1;
}

int webimg_accepts_gzip(const struct webimg_accept *accept)
{
  /* With no line, or one it cannot read, gzip is allowed. Otherwise gzip's own weight decides,
     then "*". Example: "gzip;q=0, *" gives gzip 1 and answers 0; "br, *;q=0.5" gives any 2 and
     answers 1; "br" alone answers 0. */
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
    /* start skips any "W/", so a weak tag compares by its quoted part alone. */
    const size_t start = i += (length - i >= 2 && value[i] == 'W' && value[i + 1] == '/') ? 2 : 0;
    if (i == length || value[i] != '"') return -1;
    /* etagc: 0x21, 0x23 to 0x7E, and obs-text */
    for (++i; i < length && value[i] != '"' && (uint8_t)value[i] >= 0x21u && value[i] != 0x7F;
         ++i) {
    }
    /* The loop also stops at a byte outside etagc, and only a closing quote there is accepted. */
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
  /* any counts "*" only up to 2, which is enough for matches to tell one star from more. */
  while ((kind = next_tag(value, length, &at, &tag, &n)) > 0) {
    if (kind == 1)
      tagged = 1;
    else if (match->any < 2)
      match->any++;
  }
  if (kind < 0) match->unread = 1;
  if (!tagged || match->unread) return;
  /* A field spread over more lines than the record holds is disregarded whole. */
  if (match->lines == WEBIMG_MATCH_LINES) {
    match->unread = 1;
    return;
  }
  /* Only the pointer and length are kept, so the line's bytes must stay in place until matches
     reads them. */
  match->line[match->lines] = value;
  match->length[match->lines] = length;
  match->lines++;
}

/* Whether the field names the tag `"hex"`, weakly compared; 0 for a field it disregards. */
static int matches(const struct webimg_match *match, const uint8_t *hex)
{
  unsigned k;
  /* "*" counts only alone, in a single element of a single line. Twice, or beside tags, the field
     is out of grammar and disregarded. */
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
  answer->cache_control = "no-cache";
  if (!webimg_find(image, length, path, path_length, file)) {
    answer->status = 404;
    return;
  }
  /* Vary is set before the 406 check, so both the 406 and a later 200 say the answer depends on
     Accept-Encoding. */
  if (file->gzip) {
    answer->vary = "Accept-Encoding";
    if (!webimg_accepts_gzip(accept)) {
      answer->status = 406;
      return;
    }
  }
  /* etag is left set whenever the manifest lists the file, so a 200 carries the ETag too, not only
     a 304. */
  if (manifest && webimg_manifest_hash(manifest, file->name, file->name_length, &answer->etag) &&
      match && matches(match, answer->etag)) {
    answer->status = 304;
    return;
  }
  answer->status = 200;
  answer->encoding = file->gzip ? "gzip" : NULL;
  /* For a gzipped file the type is judged from the name without its last three bytes. */
  answer->type = webimg_type((const char *)file->name, file->name_length - (file->gzip ? 3u : 0u));
}

#define TEXT_TYPE "text/plain; charset=utf-8"

static const char kNotFound[] = "404 Not Found: the image holds no such file.\n";
static const char kNotAllowed[] = "405 Method Not Allowed: only GET and HEAD read the image.\n";
static const char kNoImage[] =
    "503 Service Unavailable: no complete web image has arrived yet. Send one with "
    "webup upgrade or the window's Upgrade button, then reload.\n";

/* Bounded, as no text of the kit's is longer: an open loop would be compiled to a strlen, which
 * the kit does not link. */
static size_t length_of(const char *text)
{
  size_t n = 0;
  while (n < 255u && text[n] != '\0') ++n;
  return n;
}

/* `value` in decimal at `at`, NUL-terminated; its length. */
static size_t decimal(char *at, uint32_t value)
{
  /* Ten digits hold any uint32_t, so at needs room for eleven bytes. The do-while writes "0" for
     zero. */
  char digits[10];
  size_t n = 0, i;
  do {
    digits[n++] = (char)('0' + value % 10u);
    value /= 10u;
  } while (value > 0);
  for (i = 0; i < n; ++i) at[i] = digits[n - 1 - i];
  at[n] = '\0';
  return n;
}

static size_t append(char *to, size_t at, const char *text)
{
  const size_t n = length_of(text);
  /* The NUL is copied too, and the returned position points at it, so the next append overwrites
     it. */
  memcpy(to + at, text, n + 1u);
  return at + n;
}

static void add(struct webimg_answer *answer, const char *name, const char *value, size_t length)
{
  /* No bound is checked here. answer_headers adds at most six lines for any status. */
  struct webimg_header *h = &answer->header[answer->headers++];
  h->name = name;
  h->value = value;
  h->length = length;
}

static void add_text(struct webimg_answer *answer, const char *name, const char *value)
{
  if (value != NULL) add(answer, name, value, length_of(value));
}

static void text_body(struct webimg_answer *answer, int status, const char *text)
{
  answer->status = status;
  answer->type = TEXT_TYPE;
  answer->body = (const uint8_t *)text;
  answer->body_length = (uint32_t)length_of(text);
}

static const char *reason_of(int status)
{
  switch (status) {
  case 200: return "OK";
  case 304: return "Not Modified";
  case 404: return "Not Found";
  case 405: return "Method Not Allowed";
  case 406: return "Not Acceptable";
  case 413: return "Content Too Large";
  default: break;
  }
  /* 503 and any status not listed above read "Service Unavailable". */
  return "Service Unavailable";
}

/* The header lines, in the order they are written. A 304 describes no body of its own: no type
 * and no coding, and the length the 200 would have. */
static void answer_headers(struct webimg_answer *answer)
{
  answer->headers = 0;
  if (answer->status != 304) {
    add_text(answer, "Content-Type", answer->type);
    add_text(answer, "Content-Encoding", answer->encoding);
  }
  /* length_text is filled by decimal here, so it always matches body_length. */
  add(answer, "Content-Length", answer->length_text,
      decimal(answer->length_text, answer->body_length));
  if (answer->etag != NULL) {
    answer->etag_text[0] = '"';
    memcpy(answer->etag_text + 1, answer->etag, WEBIMG_ETAG_DIGITS);
    answer->etag_text[WEBIMG_ETAG_DIGITS + 1u] = '"';
    add(answer, "ETag", answer->etag_text, WEBIMG_ETAG_DIGITS + 2u);
  }
  add_text(answer, "Cache-Control", answer->cache_control);
  add_text(answer, "Vary", answer->vary);
  if (answer->status == 405) add_text(answer, "Allow", "GET, HEAD");
}

static int is_method(const struct webimg_request *request, const char *name, size_t n)
{
  return request->method_length == n && memcmp(request->method, name, n) == 0;
}

void webimg_answer_request(const uint8_t *image, uint32_t length,
                           const struct webimg_manifest *manifest,
                           const struct webimg_request *request, struct webimg_answer *answer)
{
  const int head = is_method(request, "HEAD", 4u);
  /* These are reset here because the 413, 405 and 503 branches never call webimg_answer_path, and
     a reused answer would otherwise keep the last request's file and headers. */
  answer->file.data = NULL;
  answer->file.size = 0;
  answer->file.name = NULL;
  answer->file.name_length = 0;
  answer->file.gzip = 0;
  answer->type = NULL;
  answer->encoding = NULL;
  answer->vary = NULL;
  answer->etag = NULL;
  answer->cache_control = "no-cache";
  /* The order decides which refusal wins: an overlong body first, then the method, then a missing
     image. */
  if (request->body_too_long) {
    /* With body_limit 1024 the text reads "413 Content Too Large: the pages are only read, and a
       request body longer than 1024 bytes is not taken." followed by a newline. */
    size_t at = append(answer->text, 0, "413 Content Too Large: the pages are only read");
    if (request->body_limit > 0) {
      at = append(answer->text, at, ", and a request body longer than ");
      at += decimal(answer->text + at, request->body_limit);
      at = append(answer->text, at, " bytes is not taken");
    }
    append(answer->text, at, ".\n");
    text_body(answer, 413, answer->text);
  } else if (!head && !is_method(request, "GET", 3u)) {
    text_body(answer, 405, kNotAllowed);
  } else if (image == NULL) {
    text_body(answer, 503, kNoImage);
  } else {
    /* Preset so that a request without a path answers Not Found. */
    answer->status = 404;
    if (request->path != NULL)
      webimg_answer_path(image, length, manifest, request->path, request->path_length,
                         request->accept, request->match, answer);
    if (answer->status == 404) {
      text_body(answer, 404, kNotFound);
    } else if (answer->status == 406) {
      text_body(answer, 406, WEBIMG_ANSWER_GZIP_ONLY);
    } else {
      answer->body = answer->file.data;
      answer->body_length = answer->file.size;
    }
  }
  answer->reason = reason_of(answer->status);
  /* HEAD gets the same headers as GET, including the Content-Length of the body it does not send. */
  answer->send_body = (uint8_t)(!head && answer->status != 304);
  answer_headers(answer);
}
