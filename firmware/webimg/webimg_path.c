/*
 * Decodes a request target in one pass: it stops at "?" or "#", turns "%" and two hex digits into
 * one byte, copies every other byte, then refuses an empty or unrooted result or one holding a
 * NUL.
 */
#include "webimg_path.h"

static int hex_digit(char c)
{
  if (c >= '0' && c <= '9') return c - '0';
  /* Setting bit 0x20 folds "A"-"F" to "a"-"f"; digits were handled above. */
  c = (char)(c | 0x20);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

enum webimg_path_verdict webimg_path(const char *target, size_t length, char *out,
                                     size_t *out_length)
{
  size_t i, n = 0;
  int nul = 0;

  for (i = 0; i < length && target[i] != '?' && target[i] != '#'; ++i) {
    /* Both digits must lie inside the target: a trailing "%4" stays two literal bytes. */
    const int high = target[i] == '%' && i + 2 < length ? hex_digit(target[i + 1]) : -1;
    const int low = high >= 0 ? hex_digit(target[i + 2]) : -1;
    if (low >= 0) {
      out[n] = (char)(high * 16 + low);
      i += 2;
    } else {
      out[n] = target[i];
    }
    nul |= out[n++] == '\0';
  }
  *out_length = n;
  if (n == 0 || out[0] != '/') return WEBIMG_PATH_NOT_ROOTED;
  return nul ? WEBIMG_PATH_NUL : WEBIMG_PATH_OK;
}
