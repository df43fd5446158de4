/*
 * Builds a printable copy of untrusted bytes for a log line. Each step decodes one UTF-8 character
 * with utf8_at and picks its form: a named escape, a hex escape, or the character's own bytes.
 * That form is built in a small buffer and copied to out only when it fits whole with room for the
 * NUL. A byte that does not start a valid character is shown as \xHH, and the scan moves on by one
 * byte.
 */
#include "webimg_shown.h"

#include <stdint.h>

/* The length of the valid UTF-8 character at text (1 to 4), its code point in *code; 0 when the
 * bytes there are not one (a stray continuation, an overlong form, a surrogate, past U+10FFFF,
 * cut short). */
static size_t utf8_at(const uint8_t *text, size_t length, uint32_t *code)
{
  const uint8_t b = text[0];
  size_t n;
  uint32_t c, least;
  if (b < 0x80) {
    *code = b;
    return 1;
  }
  /* Lead bytes C0 and C1 could only start overlong two-byte forms, and F5 and above would pass
     U+10FFFF, so they fall to the reject branch. */
  if (b >= 0xC2 && b <= 0xDF)
    n = 2, c = b & 0x1Fu, least = 0x80;
  else if (b >= 0xE0 && b <= 0xEF)
    n = 3, c = b & 0x0Fu, least = 0x800;
  else if (b >= 0xF0 && b <= 0xF4)
    n = 4, c = b & 0x07u, least = 0x10000;
  else
    return 0;
  if (length < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((text[i] & 0xC0u) != 0x80u) return 0;
    c = c << 6 | (text[i] & 0x3Fu);
  }
  /* For example, E0 80 80 decodes to 0, which is below least (0x800), so the overlong form is
     rejected. */
  if (c < least || c > 0x10FFFFu || (c >= 0xD800u && c <= 0xDFFFu)) return 0;
  *code = c;
  return n;
}

static int obeyed_by_terminals(uint32_t c)
{
  /* C1 controls, the embedding and override marks U+202A to U+202E, and the isolates U+2066 to
     U+2069. */
  return (c >= 0x80 && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

static size_t put_hex(char *at, const char *prefix, uint32_t value, unsigned digits)
{
  static const char hex[] = "0123456789ABCDEF";
  size_t n = 0;
  while (*prefix) at[n++] = *prefix++;
  /* Digits go most significant first: value 0x1B with digits 2 gives '1', then 'B'. */
  for (unsigned d = digits; d-- > 0;) at[n++] = hex[(value >> (4u * d)) & 0xFu];
  return n;
}

size_t webimg_shown(char *out, size_t size, const char *text, size_t length)
{
  const uint8_t *bytes = (const uint8_t *)text;
  size_t written = 0;
  if (size == 0) return 0;
  for (size_t at = 0; at < length;) {
    char piece[8];
    size_t n = 0;
    uint32_t c = 0;
    const size_t taken = utf8_at(bytes + at, length - at, &c);
    if (taken == 0)
      n = put_hex(piece, "\\x", bytes[at], 2);
    else if (c == '\t')
      piece[n++] = '\\', piece[n++] = 't';
    else if (c == '\n')
      piece[n++] = '\\', piece[n++] = 'n';
    else if (c == '\r')
      piece[n++] = '\\', piece[n++] = 'r';
    else if (c < 0x20 || c == 0x7F)
      n = put_hex(piece, "\\x", c, 2);
    else if (obeyed_by_terminals(c))
      n = put_hex(piece, "\\u", c, 4);
    else
      for (size_t i = 0; i < taken; ++i) piece[n++] = (char)bytes[at + i];
    /* Using >= keeps one byte for the NUL, so a piece is never split. With size 5, written 3 and n
       2, the check is 5 >= 5 and the loop stops. */
    if (written + n >= size) break;
    for (size_t i = 0; i < n; ++i) out[written++] = piece[i];
    at += taken ? taken : 1;
  }
  /* size is at least 1 and written stays below size, so this index is in range. */
  out[written] = '\0';
  return written;
}
