#ifndef WEBIMG_CHECK_H
#define WEBIMG_CHECK_H

/* The layout check of a web image: the same verdict as webup's strict reader on every input.
 *
 * The format fixes the place of every byte, so the check does not only keep the pointers inside:
 * it checks that each one names the byte the format puts there. In order:
 *   the length is a multiple of 4 and holds at least one file (28 bytes);
 *   the header word names the last entry, L - 20, which gives the start address S;
 *   entry k lies at L - 20 (k + 1), its next address names entry k + 1, or is 0 for the last;
 *   the first name begins at offset 4, each later one right after the previous content;
 *   each name holds at least one byte and ends with a NUL, its content follows the NUL;
 *   at most 65,536 files and 65,535 bytes of names, NULs included (a device's 16-bit counts);
 *   after the last content come 1 to 4 filler bytes (any bytes), or a longer run of zeros
 *   (left where a file shrank while it was packed), then the directory;
 *   when the caller names a start address, the image is laid out for it.
 * The first rule broken is the verdict. No allocation, no I/O; it reads only the bytes it is
 * given and stops after at most L / 20 entries. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum webimg_rule {
  WEBIMG_OK = 0,
  WEBIMG_TOO_SHORT,      /* fewer than 28 bytes */
  WEBIMG_NOT_WORDS,      /* the length is not a multiple of 4 */
  WEBIMG_NAME_ADDR,      /* at entry + 4: a name is not where the previous file ends */
  WEBIMG_NAME_NO_NUL,    /* at the name: no NUL before the directory */
  WEBIMG_NAME_EMPTY,     /* at the name: the NUL comes first */
  WEBIMG_DATA_ADDR,      /* at entry + 8: the content does not follow its name's NUL */
  WEBIMG_DATA_SIZE,      /* at entry + 12: the content runs into the directory */
  WEBIMG_NEXT_ADDR,      /* at the entry: its next address is not the entry 20 bytes lower */
  WEBIMG_DIRECTORY_FULL, /* past the entry: the chain goes on where the files lie */
  WEBIMG_FILLER,         /* at the end of the files: more than 4 filler bytes, not all zeros */
  WEBIMG_WRONG_START,    /* the image is whole but laid out for another address */
  WEBIMG_TOO_MANY_FILES, /* at the entry of file 65,536: a device counts files in 16 bits */
  WEBIMG_NAMES_TOO_LONG  /* at the name that takes the names past 65,535 bytes, NULs included */
};

struct webimg_check_result {
  enum webimg_rule rule;
  uint32_t offset; /* where the rule breaks; 0 for TOO_SHORT, NOT_WORDS and WRONG_START */
  uint32_t start;  /* the address the image is laid out for (header word - L + 20) */
  uint32_t files;  /* the files read before the verdict; all of them when it is OK */
  uint32_t file;   /* the file whose name, content or entry breaks the rule, counted from 0 */
};

/* start: the address the image must be laid out for, or NULL to take any. */
struct webimg_check_result webimg_check(const uint8_t *image, uint32_t length,
                                        const uint32_t *start);

#ifdef __cplusplus
}
#endif

#endif
