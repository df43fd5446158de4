#ifndef FLASH_BOARD_H
#define FLASH_BOARD_H

/* The M4 device's flash: the board's PSRAM (QEMU backs it with a file), read through pointers
 * as internal flash is, behind the lwIP device's flash interface (flash_file.h), so that its
 * upgrade and web services run here unchanged.
 *
 *   +0        record copy 0 \  each: "WEBIMGM4", a sequence number, the active slot, the
 *   +4 KiB    record copy 1 /  image's length and a check word over them
 *   +64 KiB   slot 0
 *   +64 KiB + capacity   slot 1
 *
 * A switch writes the copy not in force with the next sequence number; the check word, written
 * last, makes a copy cut off by a power cut invalid, so the device then keeps the other, the
 * image it served before. */

#include "flash_file.h"

/* Reads the record. 0, or -1 when the region is too small for two slots. */
int flash_board_open(struct flash *flash);
/* The first pages, from the program itself, for a flash that holds no image yet: written into
 * slot 0 and made active, as a factory would program them. 0 on success. */
int flash_board_default(struct flash *flash, const uint8_t *image, uint32_t length);

#endif
