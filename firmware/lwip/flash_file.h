#ifndef FLASH_FILE_H
#define FLASH_FILE_H

/* The device's flash, kept in a file so that it outlives the device: a record page, then two
 * slots of `capacity` bytes each.
 *
 *   offset 0     the record: "WEBIMGFL", the capacity, the active slot, the image's length
 *   offset 4096  slot 0
 *   4096 + cap   slot 1
 *
 * The record is written last, and alone, once a whole image has passed the check, so a device
 * stopped at any moment finds either the old record or the new one. Slots are read through a
 * shared mapping, as a Cortex-M reads its internal flash; writes go through the file. */

#include <stddef.h>
#include <stdint.h>

#include "webimg/webimg_manifest.h"

struct flash {
  int fd;
  uint32_t capacity;
  const uint8_t *slot[2];
  uint8_t active;         /* the slot served */
  uint32_t length;        /* its image's length; 0 when there is none */
  uint8_t verified;       /* the active image passed the check: served without checking again */
  uint8_t tagged;         /* and its manifest, when it holds one, passed its own: its hashes are
                           * the ETags of its pages */
  unsigned generation[2]; /* moves each time a transfer starts writing a slot */
  uint8_t *map;
  size_t map_size;
};

/* Opens or makes the file. A file made with another capacity is refused, so that slots never
 * move under an image. 0 on success; otherwise -1 and why in `error`. */
int flash_open(struct flash *flash, const char *path, uint32_t capacity, char *error,
               size_t error_size);
/* Checks the active image once, at start (for `start`, when not NULL): 1 when it passes. Its
 * manifest is checked too, with `sha256`: a flash written by an older device may hold one that
 * does not match its files, whose hashes must then tag no page. */
int flash_verify(struct flash *flash, const uint32_t *start, webimg_sha256_fn sha256);
/* The image served: 1 and its bytes once it passed flash_verify() or came in by
 * flash_activate(), which only a checked image reaches; 0 otherwise. */
int flash_image(const struct flash *flash, const uint8_t **image, uint32_t *length);
/* 0 when the bytes are in the slot (past the capacity is refused). */
int flash_write(struct flash *flash, uint8_t slot, uint32_t offset, const uint8_t *bytes,
                uint32_t size);
/* Makes `slot` the served one with an image of `length` bytes: the record, synced. 0 on success. */
int flash_activate(struct flash *flash, uint8_t slot, uint32_t length);
void flash_close(struct flash *flash);

#endif
