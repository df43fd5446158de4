#include "tap_link.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "lwip/etharp.h"
#include "lwip/pbuf.h"
#include "lwip/sys.h"
#include "netif/ethernet.h"

/* A locally administered address, the same on every start, so that the host's neighbour entry
 * stays right when the device is restarted. */
static const uint8_t kHardwareAddress[6] = {0x02, 0x00, 0x5e, 0x00, 0x00, 0x01};

static void deliver(struct tap_link *link, int inbound, const uint8_t *frame, uint16_t size)
{
  if (!inbound) {
    /* A tap write takes a whole frame or fails; a failed one is a frame lost on the wire. */
    if (write(link->fd, frame, size) < 0) ++link->dropped[0];
    return;
  }
  /* One block of the frame's own size, not the pool: in Debian's liblwip a pool buffer holds
   * 592 bytes, yet a PBUF_POOL pbuf_alloc() of a full 1514-byte frame hands out one buffer as
   * if it held it all, and pbuf_take() runs past its end (AddressSanitizer shows it). */
  struct pbuf *p = pbuf_alloc(PBUF_RAW, size, PBUF_RAM);
  if (!p) {
    ++link->dropped[1];
    return;
  }
  pbuf_take(p, frame, size);
  if (link->netif.input(p, &link->netif) != ERR_OK) pbuf_free(p);
}

static void hold(struct tap_link *link, int inbound, const uint8_t *frame, uint16_t size)
{
  if (link->held_count == TAP_LINK_HELD) { /* no room to hold it: it goes now */
    deliver(link, inbound, frame, size);
    return;
  }
  struct tap_link_held *held = &link->held[link->held_count++];
  held->due = sys_now() + link->faults[inbound].late_ms;
  held->size = size;
  held->inbound = (uint8_t)inbound;
  memcpy(held->frame, frame, size);
  ++link->delayed[inbound];
}

static void pass(struct tap_link *link, int inbound, const uint8_t *frame, uint16_t size)
{
  const struct link_fate fate = link_faults_draw(&link->faults[inbound]);
  if (fate.copies == 0) ++link->dropped[inbound];
  if (fate.copies == 2) ++link->duplicated[inbound];
  for (uint8_t i = 0; i < fate.copies; ++i) {
    if (fate.late[i])
      hold(link, inbound, frame, size);
    else
      deliver(link, inbound, frame, size);
  }
}

static err_t link_output(struct netif *netif, struct pbuf *p)
{
  struct tap_link *link = netif->state;
  uint8_t frame[TAP_LINK_FRAME];
  if (p->tot_len > sizeof frame) return ERR_IF;
  const uint16_t size = pbuf_copy_partial(p, frame, p->tot_len, 0);
  pass(link, 0, frame, size);
  return ERR_OK;
}

static err_t link_init(struct netif *netif)
{
  netif->name[0] = 't';
  netif->name[1] = 'p';
  netif->output = etharp_output;
  netif->linkoutput = link_output;
  netif->mtu = 1500;
  netif->hwaddr_len = 6;
  memcpy(netif->hwaddr, kHardwareAddress, 6);
  netif->flags =
      NETIF_FLAG_BROADCAST | NETIF_FLAG_ETHARP | NETIF_FLAG_ETHERNET | NETIF_FLAG_LINK_UP;
  return ERR_OK;
}

int tap_link_open(struct tap_link *link, const char *name, const ip4_addr_t *address,
                  const ip4_addr_t *netmask, char *error, unsigned error_size)
{
  link->fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (link->fd < 0) {
    snprintf(error, error_size, "cannot open /dev/net/tun: %s", strerror(errno));
    return -1;
  }
  struct ifreq request;
  memset(&request, 0, sizeof request);
  request.ifr_flags = IFF_TAP | IFF_NO_PI;
  snprintf(request.ifr_name, sizeof request.ifr_name, "%s", name);
  if (ioctl(link->fd, TUNSETIFF, &request) != 0) {
    snprintf(error, error_size, "cannot attach to the tap %s: %s", name, strerror(errno));
    close(link->fd);
    return -1;
  }
  ip4_addr_t gateway;
  ip4_addr_set_zero(&gateway);
  if (!netif_add(&link->netif, address, netmask, &gateway, link, link_init, ethernet_input)) {
    snprintf(error, error_size, "lwIP did not take the interface");
    close(link->fd);
    return -1;
  }
  netif_set_default(&link->netif);
  netif_set_up(&link->netif);
  return 0;
}

void tap_link_poll(struct tap_link *link)
{
  uint8_t frame[TAP_LINK_FRAME];
  ssize_t size;
  while ((size = read(link->fd, frame, sizeof frame)) > 0) pass(link, 1, frame, (uint16_t)size);

  /* One due frame at a time, taken out before it is delivered: delivering it can make lwIP
   * answer, and the answer may itself be held. */
  for (;;) {
    const uint32_t now = sys_now();
    unsigned i = 0;
    while (i < link->held_count && (int32_t)(now - link->held[i].due) < 0) ++i;
    if (i == link->held_count) return;
    const struct tap_link_held due = link->held[i];
    memmove(&link->held[i], &link->held[i + 1], (link->held_count - i - 1) * sizeof due);
    --link->held_count;
    deliver(link, due.inbound, due.frame, due.size);
  }
}

int tap_link_next_due(const struct tap_link *link)
{
  if (link->held_count == 0) return -1;
  const uint32_t now = sys_now();
  int32_t soonest = INT32_MAX;
  for (unsigned i = 0; i < link->held_count; ++i) {
    const int32_t left = (int32_t)(link->held[i].due - now);
    if (left < soonest) soonest = left;
  }
  return soonest < 0 ? 0 : (int)soonest;
}
