#ifndef UPGRADE_PORT_H
#define UPGRADE_PORT_H

/* The upgrade on lwIP's raw TCP API: webimg_rx behind a listening port, the flash file behind
 * the receiver. One transfer at a time, as a device with two slots must: a second client while
 * one is sending finds the connection closed. */

#include <stdint.h>

#include "flash_file.h"

struct upgrade_device {
  struct flash *flash;
  uint32_t start;       /* the address images must be laid out for... */
  uint8_t check_start;  /* ...when this is not 0 */
  uint32_t delay_ms;    /* how long the flash takes to write one block */
  uint32_t quiet_ms;    /* the pause after which a short frame is the last */
  void (*say)(const char *line); /* one line for the person or test watching */
  void *busy;           /* the transfer under way, if any */
};

/* 0 when the port listens. */
int upgrade_port_listen(struct upgrade_device *device, uint16_t port);

#endif
