/*
 * Reads a web image's manifest file and checks it against the image. webimg_manifest_find walks
 * the chain from file 0 to the entry named WEBIMG_MANIFEST_NAME, parses its head line with a
 * cursor and records in files_at where the file lines begin. webimg_manifest_check then walks the
 * chain again and expects one line per other file, in chain order, with the same name, size and,
 * when a hash function is given, SHA-256, then a closing line that ends the bytes exactly.
 * webimg_manifest_hash later scans the same lines for one name. Entries are read without bounds,
 * so the image must have passed webimg_check first.
 */
#include "webimg_manifest.h"

#include <string.h>

#include "webimg_find.h"
#include "webimg_hex.h"
#include "webimg_layout.h"

/* Two lower-case hex digits per byte of the digest. */
#define HASH_DIGITS (2u * WEBIMG_SHA256_SIZE)
#define KEY_ID_DIGITS 16u
#define SIGNATURE_DIGITS 128u

/* A file of a checked image, read where the format puts its entry. */
struct entry {
  const uint8_t *name;
  uint32_t name_length;
  const uint8_t *data;
  uint32_t size;
  uint32_t next; /* 0 for the last */
};

/* File k's entry lies at L - 20 (k + 1); its addresses become offsets by subtracting S modulo
   2^32. */
static void entry_at(const uint8_t *image, uint32_t length, uint32_t k, struct entry *e)
{
  const uint8_t *at = image + webimg_entry_at(length, k);
  const uint32_t s = webimg_start_of(image, length);
  const uint32_t name_at = webimg_word(at + 4) - s;
  const uint32_t data_at = webimg_word(at + 8) - s;
  e->name = image + name_at;
  /* For example, a name at offset 4 and content at offset 10 give 5 name bytes, with the NUL at
     offset 9. */
  e->name_length = data_at - name_at - 1u; /* checked: the content follows the name's NUL */
  e->data = image + data_at;
  e->size = webimg_word(at + 12);
  e->next = webimg_word(at);
}

static int is_manifest(const struct entry *e)
{
  const uint32_t n = (uint32_t)(sizeof WEBIMG_MANIFEST_NAME - 1u);
  /* A stored "/" is skipped, so the manifest is found under its name with or without a leading
     "/". */
  const uint32_t rooted = webimg_unrooted(e->name, e->name_length) ? 0u : 1u;
  return e->name_length == n + rooted && memcmp(e->name + rooted, WEBIMG_MANIFEST_NAME, n) == 0;
}

/* The manifest's bytes, read from `at` up to `end`. */
struct cursor {
  const uint8_t *at;
  const uint8_t *end;
};

static int literal(struct cursor *c, const char *text, uint32_t length)
{
  /* The room check comes before memcmp, so a literal cut off at the end fails without reading past
     `end`. */
  if ((size_t)(c->end - c->at) < length || memcmp(c->at, text, length) != 0) return 0;
  c->at += length;
  return 1;
}

#define LITERAL(c, text) literal((c), (text), (uint32_t)(sizeof(text) - 1u))

/* Decimal, no sign, no leading zero, within 32 bits. */
static int number(struct cursor *c, uint32_t *value)
{
  const uint8_t *first = c->at;
  uint32_t v = 0;
  while (c->at < c->end && *c->at >= '0' && *c->at <= '9') {
    const uint32_t digit = (uint32_t)(*c->at - '0');
    /* This refuses any step where v * 10 + digit would pass 2^32 - 1. For example, 429496729
       followed by 6 is refused because (4294967295 - 6) / 10 = 429496728, while 429496729 followed
       by 5 is accepted. */
    if (v > (0xFFFFFFFFu - digit) / 10u) return 0;
    v = v * 10u + digit;
    c->at++;
  }
  /* Refuses a number with no digits, and "01" but not "0". *first is read only when at least one
     digit was taken. */
  if (c->at == first || (*first == '0' && c->at - first > 1)) return 0;
  *value = v;
  return 1;
}

/* A version or compatible string, up to its closing quote: printable ASCII but '"' and '\'. */
static int plain_text(struct cursor *c, const uint8_t **text, uint32_t *length)
{
  *text = c->at;
  while (c->at < c->end && *c->at != '"') {
    /* The loop ends at '"', so reaching `end` without one fails at the LITERAL below. */
    if (*c->at < 0x20u || *c->at > 0x7Eu || *c->at == '\\') return 0;
    c->at++;
  }
  *length = (uint32_t)(c->at - *text);
  return *length <= WEBIMG_MANIFEST_TEXT_MAX && LITERAL(c, "\"");
}

/* `count` lower-case hex digits. */
static int hex_digits(struct cursor *c, uint32_t count)
{
  uint32_t i;
  if ((size_t)(c->end - c->at) < count) return 0;
  for (i = 0; i < count; ++i)
    if (webimg_hex_value(c->at[i]) < 0) return 0;
  c->at += count;
  return 1;
}

/* A stored name as the manifest writes it, up to its closing quote, in its one form: '"' and
 * '\' escaped, a byte below 0x20 as \u00xx, every other byte as it is. *same: it is `name`. */
static int name_text(struct cursor *c, const uint8_t *name, uint32_t name_length, int *same)
{
  uint32_t i = 0;
  *same = 1;
  while (c->at < c->end && *c->at != '"') {
    int byte = *c->at++;
    if (byte < 0x20) return 0;
    if (byte == '\\') {
      if (c->at == c->end) return 0;
      byte = *c->at++;
      if (byte == 'u') {
        int high, low;
        if (c->end - c->at < 4 || c->at[0] != '0' || c->at[1] != '0') return 0;
        high = webimg_hex_value(c->at[2]);
        low = webimg_hex_value(c->at[3]);
        if (high < 0 || low < 0 || high > 1) return 0;
        byte = high << 4 | low;
        c->at += 4;
      } else if (byte != '"' && byte != '\\') {
        return 0;
      }
    }
    /* Compares while decoding, without storing the name. Text longer than the name clears *same
       here, and shorter text clears it below. */
    if (i >= name_length || name[i] != (uint8_t)byte) *same = 0;
    i++;
  }
  if (i != name_length) *same = 0;
  return i > 0 && LITERAL(c, "\"");
}

/* One file's line, without what ends it: {"name":"N","size":S,"sha256":"H"} */
static int file_line(struct cursor *c, const uint8_t *name, uint32_t name_length, int *same,
                     uint32_t *size, const uint8_t **hex)
{
  if (!LITERAL(c, "{\"name\":\"") || !name_text(c, name, name_length, same) ||
      !LITERAL(c, ",\"size\":") || !number(c, size) || !LITERAL(c, ",\"sha256\":\""))
    return 0;
  *hex = c->at;
  return hex_digits(c, HASH_DIGITS) && LITERAL(c, "\"}");
}

/* The last line: unsigned, or signed by the key it names. The signature is not read here. */
static int last_line(struct cursor *c)
{
  if (LITERAL(c, "]}\n")) return 1;
  /* Key id and signature are only checked to be hex digits of the right count. */
  return LITERAL(c, "],\"key\":\"") && hex_digits(c, KEY_ID_DIGITS) &&
         LITERAL(c, "\",\"ed25519\":\"") && hex_digits(c, SIGNATURE_DIGITS) && LITERAL(c, "\"}\n");
}

static int head_line(struct cursor *c, struct webimg_manifest *m)
{
  uint32_t format;
  return LITERAL(c, "{\"webimg\":") && number(c, &format) && format == WEBIMG_MANIFEST_FORMAT &&
         LITERAL(c, ",\"start\":") && number(c, &m->start) && LITERAL(c, ",\"version\":\"") &&
         plain_text(c, &m->version, &m->version_length) && LITERAL(c, ",\"compatible\":\"") &&
         plain_text(c, &m->compatible, &m->compatible_length) && LITERAL(c, ",\"files\":[\n");
}

int webimg_manifest_find(const uint8_t *image, uint32_t length, struct webimg_manifest *manifest)
{
  struct entry e;
  uint32_t k;
  struct cursor c;

  /* At most L / 20 entries are read. The loop returns 0 at the last entry, or breaks at the
     manifest. */
  for (k = 0; k < length / WEBIMG_ENTRY_SIZE; ++k) {
    entry_at(image, length, k, &e);
    if (is_manifest(&e)) break;
    if (e.next == 0) return 0;
  }
  if (k == length / WEBIMG_ENTRY_SIZE) return 0;
  manifest->bytes = e.data;
  manifest->size = e.size;
  manifest->file = k;
  manifest->rooted = (uint8_t)!webimg_unrooted(e.name, e.name_length);
  c.at = e.data;
  c.end = e.data + e.size;
  if (!head_line(&c, manifest)) {
    /* On a bad head, files_at holds where parsing stopped, and check reports it as the offset. */
    manifest->files_at = (uint32_t)(c.at - e.data);
    return -1;
  }
  manifest->files_at = (uint32_t)(c.at - e.data);
  return 1;
}

static struct webimg_manifest_result verdict(enum webimg_manifest_verdict v, uint32_t file,
                                             uint32_t offset)
{
  struct webimg_manifest_result r;
  r.verdict = v;
  r.file = file;
  r.offset = offset;
  return r;
}

static int same_text(const uint8_t *text, uint32_t length, const char *wanted)
{
  uint32_t i;
  for (i = 0; i < length; ++i)
    if (wanted[i] != (char)text[i]) return 0; /* also stops at wanted's NUL */
  return wanted[length] == '\0';
}

struct webimg_manifest_result webimg_manifest_check(const uint8_t *image, uint32_t length,
                                                    const char *compatible, webimg_sha256_fn sha256)
{
  struct webimg_manifest m;
  struct entry e;
  struct cursor c;
  uint32_t k, listed = 0;
  const int found = webimg_manifest_find(image, length, &m);

  if (found == 0) return verdict(WEBIMG_MANIFEST_ABSENT, 0, 0);
  if (found < 0) return verdict(WEBIMG_MANIFEST_BAD, m.file, m.files_at);
  /* The start address the manifest writes must be the one the image's header word states. */
  if (m.start != webimg_start_of(image, length)) return verdict(WEBIMG_MANIFEST_BAD, m.file, 0);
  if (compatible != NULL && !same_text(m.compatible, m.compatible_length, compatible))
    return verdict(WEBIMG_MANIFEST_INCOMPATIBLE, m.file, 0);

  c.at = m.bytes + m.files_at;
  c.end = m.bytes + m.size;
  k = 0;
  /* The manifest's own entry is skipped. Every other file must be listed in chain order, each line
     after the first preceded by ",\n". */
  do {
    const uint8_t *line = c.at;
    uint32_t size;
    const uint8_t *hex;
    int same;
    entry_at(image, length, k, &e);
    if (k != m.file) {
      if ((listed > 0 && !LITERAL(&c, ",\n")) ||
          !file_line(&c, e.name, e.name_length, &same, &size, &hex) || !same || size != e.size)
        return verdict(WEBIMG_MANIFEST_BAD, k, (uint32_t)(line - m.bytes));
      /* With no hash function only names and sizes are checked, and the digits are never compared. */
      if (sha256 != NULL) {
        uint8_t digest[WEBIMG_SHA256_SIZE];
        sha256(e.data, e.size, digest);
        if (!webimg_hex_spells(hex, digest, WEBIMG_SHA256_SIZE))
          return verdict(WEBIMG_MANIFEST_HASH, k, 0);
      }
      listed++;
    }
    k++;
  } while (e.next != 0 && k < length / WEBIMG_ENTRY_SIZE);

  {
    const uint8_t *line = c.at;
    /* The closing line must end the manifest's bytes exactly. With no file listed, it follows the
       head line directly. */
    if ((listed > 0 && !LITERAL(&c, "\n")) || !last_line(&c) || c.at != c.end)
      return verdict(WEBIMG_MANIFEST_BAD, m.file, (uint32_t)(line - m.bytes));
  }
  return verdict(WEBIMG_MANIFEST_OK, 0, 0);
}

/* The first line whose name matches wins. The scan returns 0 once ",\n" is missing, which happens
   at the closing line, or when a line breaks the grammar. */
int webimg_manifest_hash(const struct webimg_manifest *manifest, const uint8_t *name,
                         uint32_t name_length, const uint8_t **hex)
{
  struct cursor c;
  c.at = manifest->bytes + manifest->files_at;
  c.end = manifest->bytes + manifest->size;
  for (;;) {
    uint32_t size;
    const uint8_t *line_hex;
    int same;
    if (!file_line(&c, name, name_length, &same, &size, &line_hex)) return 0;
    if (same) {
      *hex = line_hex;
      return 1;
    }
    if (!LITERAL(&c, ",\n")) return 0;
  }
}
