#ifndef WEBIMG_LAYOUT_H
#define WEBIMG_LAYOUT_H

/* The geometry of a web image of length L laid out for the address S, and what a device can
 * index in it. Every other piece of the kit, and webup's own builder and reader, take them from
 * here:
 *   offset 0       the header word: S + L - 20, the address of file 0's entry;
 *   offset 4       file 0's name and its NUL, its content, file 1's name...;
 *   then 1 to 4 filler bytes, then the directory: file k's entry at L - 20 (k + 1), 20 bytes:
 *   the next entry's address (0 for the last), the name's, the content's, its size, a reserved
 *   word.
 * Every number is a 32-bit little-endian word at any byte offset: read byte by byte, so that an
 * unaligned word never faults on a core that does not allow it. Addresses are S + offset modulo
 * 2^32: an image laid out across the top of memory wraps round as the device's addresses do. */

#include <stdint.h>

#define WEBIMG_ENTRY_SIZE 20u
/* A header word, a one-byte name and its NUL, one filler byte, one entry. */
#define WEBIMG_MIN_LENGTH (4u + 2u + 2u + WEBIMG_ENTRY_SIZE)
/* A device indexes the files, and counts their names' bytes (NULs included), in 16 bits. */
#define WEBIMG_MAX_FILES 65536u
#define WEBIMG_MAX_NAME_TOTAL 65535u

static inline uint32_t webimg_word(const uint8_t *at)
{
  return (uint32_t)at[0] | (uint32_t)at[1] << 8 | (uint32_t)at[2] << 16 | (uint32_t)at[3] << 24;
}

/* Where file k's entry lies in an image of `length` bytes. */
static inline uint32_t webimg_entry_at(uint32_t length, uint32_t k)
{
  return length - WEBIMG_ENTRY_SIZE * (k + 1u);
}

/* The start address the image states: its header word names the entry at L - 20. */
static inline uint32_t webimg_start_of(const uint8_t *image, uint32_t length)
{
  return webimg_word(image) - length + WEBIMG_ENTRY_SIZE;
}

#endif
