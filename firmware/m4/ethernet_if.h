#ifndef ETHERNET_IF_H
#define ETHERNET_IF_H

/* The LAN9118 as lwIP's network interface: frames out through lan9118_send, frames in from the
 * loop, each into a pbuf of lwIP's fixed pool (a frame that finds none is dropped, as a board
 * without buffers must). */

#include "lwip/netif.h"

/* 0, or -1 when the controller does not answer. */
int ethernet_if_start(struct netif *netif, const ip4_addr_t *address, const ip4_addr_t *netmask);
/* Hands every frame waiting to lwIP. */
void ethernet_if_poll(struct netif *netif);
/* Frames dropped for want of a pbuf. */
uint32_t ethernet_if_dropped(void);

#endif
