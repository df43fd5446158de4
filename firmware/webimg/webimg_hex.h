#ifndef WEBIMG_HEX_H
#define WEBIMG_HEX_H

/* The lower-case hex digits a manifest writes its hashes, key ids and signatures in. */

#include <stdint.h>

/* A digit's value, or -1 for anything else (upper case among it: the form has one spelling). */
static inline int webimg_hex_value(uint8_t digit)
{
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  return -1;
}

/* Whether the 2n digits at `hex` spell the n bytes. */
static inline int webimg_hex_spells(const uint8_t *hex, const uint8_t *bytes, uint32_t n)
{
  uint32_t i;
  for (i = 0; i < n; ++i)
    if (webimg_hex_value(hex[2u * i]) != bytes[i] >> 4 ||
        webimg_hex_value(hex[2u * i + 1u]) != (bytes[i] & 15))
      return 0;
  return 1;
}

#endif
