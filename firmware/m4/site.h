#ifndef SITE_H
#define SITE_H

/* The first pages the device serves, before any upgrade: examples/site as `webup pack --format
 * c` writes it, compiled in. */

#include <stdint.h>

extern const uint8_t webup_image[];
extern const uint32_t webup_image_length;
extern const uint32_t webup_image_start;

#endif
