#ifndef TAP_LINK_H
#define TAP_LINK_H

/* lwIP's network interface on a Linux tap device: each Ethernet frame the tap gives is one
 * frame into the stack, each frame lwIP sends is one write, and both pass the link's faults.
 * Runs in the device's one loop: tap_link_poll() when the descriptor is readable or a held
 * frame is due. */

#include <stdint.h>

#include "link_faults.h"
#include "lwip/netif.h"

#define TAP_LINK_FRAME 1518u
#define TAP_LINK_HELD 64u

struct tap_link_held {
  uint32_t due; /* sys_now() */
  uint16_t size;
  uint8_t inbound;
  uint8_t frame[TAP_LINK_FRAME];
};

struct tap_link {
  int fd;
  struct netif netif;
  struct link_faults faults[2]; /* [0] out of the device, [1] into it */
  struct tap_link_held held[TAP_LINK_HELD];
  unsigned held_count;
  unsigned long dropped[2], duplicated[2], delayed[2]; /* [0] out of the device, [1] into it */
};

/* Attaches to the tap `name` (made by `ip tuntap add` beforehand, so that it outlives the
 * device) and adds the interface with its address. 0 on success; otherwise -1, why in `error`. */
int tap_link_open(struct tap_link *link, const char *name, const ip4_addr_t *address,
                  const ip4_addr_t *netmask, char *error, unsigned error_size);
/* Takes every frame waiting on the tap and hands over the held frames that are due. */
void tap_link_poll(struct tap_link *link);
/* Milliseconds until the next held frame is due; -1 when none is held. */
int tap_link_next_due(const struct tap_link *link);

#endif
