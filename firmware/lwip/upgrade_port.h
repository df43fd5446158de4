#ifndef UPGRADE_PORT_H
#define UPGRADE_PORT_H

/* The upgrade on lwIP's raw TCP API: webimg_rx behind a listening port, the flash file behind
 * the receiver. One transfer at a time, as a device with two slots must; the other connections
 * wait their turn, read only as far as their greeting, so that a client that has not greeted yet
 * costs a few bytes and the one served next is one that wants an upgrade. */

#include <stdint.h>

#include "flash_file.h"
#include "webimg/webimg_admit.h"
#include "webimg/webimg_queue.h"

/* The kit's waiting room (webimg_queue.h) decides who is served, who waits and who pauses. Its
 * places, both ports together: the one being served and the rest waiting, read as far as their
 * greeting. A newcomer takes the place of the one waiting longest that has not greeted, never of
 * one that has; when each place holds one that has, it waits at the door, in the order it came,
 * read only as far as its greeting, until a place frees or its greeting time has passed. Beyond
 * the door it is closed. */
#define UPGRADE_PLACES 4
#define UPGRADE_DOOR 4
/* Connections the upgrade ports keep at once. */
#define UPGRADE_CONNECTIONS (UPGRADE_PLACES + UPGRADE_DOOR)
/* Addresses whose run of refused transfers the device remembers. */
#define UPGRADE_PAUSES 8

struct upgrade_device;

struct upgrade_waiter {
  struct upgrade_device *device;
  struct tcp_pcb *pcb; /* NULL: none there */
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
  uint32_t busy_place;              /* its place in the room */
  char busy_peer[48];               /* its address, for the log */
  struct webimg_queue room;         /* set up by upgrade_port_listen */
  struct webimg_queue_place places[UPGRADE_PLACES];
  struct webimg_queue_pause pauses[UPGRADE_PAUSES];
  struct upgrade_waiter waiting[UPGRADE_PLACES]; /* each place's connection while it waits */
  struct upgrade_waiter door[UPGRADE_DOOR];
};

/* 0 when the port listens. */
int upgrade_port_listen(struct upgrade_device *device, uint16_t port);

#endif
