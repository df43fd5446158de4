#ifndef WEBIMG_WORD_H
#define WEBIMG_WORD_H

/* Every number in a web image is a 32-bit little-endian word at any byte offset: read byte by
 * byte, so that an unaligned word never faults on a core that does not allow it. */

#include <stdint.h>

#define WEBIMG_ENTRY_SIZE 20u

static inline uint32_t webimg_word(const uint8_t *at)
{
  return (uint32_t)at[0] | (uint32_t)at[1] << 8 | (uint32_t)at[2] << 16 | (uint32_t)at[3] << 24;
}

#endif
