#ifndef UPGRADE_PORT_H
#define UPGRADE_PORT_H

/* The upgrade on lwIP's raw TCP API: webimg_rx behind a listening port, the flash file behind
 * the receiver. One transfer at a time, as a device with two slots must; the other connections
 * wait their turn, read only as far as their greeting, so that a client that has not greeted yet
 * costs a few bytes and the one served next is one that wants an upgrade. */

#include <stdint.h>

#include "flash_file.h"
#include "webimg/webimg_admit.h"

/* Connections the upgrade ports keep at once, both ports together: the one being served and the
 * rest waiting. A newcomer beyond them closes the one waiting longest that has not greeted, or
 * else the one waiting longest: it is the nearest to giving up. */
#define UPGRADE_CONNECTIONS 4

struct upgrade_device;

struct upgrade_waiter {
  struct upgrade_device *device;
  struct tcp_pcb *pcb; /* NULL: a free place */
  uint32_t since;      /* sys_now() when it connected */
  uint8_t heard;       /* bytes of its greeting so far */
};

struct upgrade_device {
  struct flash *flash;
  struct webimg_admit_config admit; /* what an image must pass: its start, manifest, keys */
  uint32_t delay_ms;                /* how long the flash takes to write one block */
  uint32_t quiet_ms;                /* the pause after which a short frame is the last */
  void (*say)(const char *line);    /* one line for the person or test watching */
  void *busy;                       /* the transfer under way, if any */
  struct upgrade_waiter waiting[UPGRADE_CONNECTIONS - 1];
};

/* 0 when the port listens. */
int upgrade_port_listen(struct upgrade_device *device, uint16_t port);

#endif
