/*
 * Binds the LAN9118 driver to one lwIP netif: outgoing pbuf chains are flattened into a static
 * buffer for lan9118_send, and polling drains received frames into pool pbufs handed to
 * ethernet_input. Sending and receiving share that one buffer.
 */
#include "ethernet_if.h"

#include "lan9118.h"
#include "lwip/etharp.h"
#include "lwip/pbuf.h"
#include "netif/ethernet.h"

static uint8_t frame[LAN9118_FRAME_MAX]; /* one frame in or out at a time: one loop */
static uint32_t dropped;

static err_t send_frame(struct netif *netif, struct pbuf *p)
{
  (void)netif;
  /* A chain longer than the buffer is refused with ERR_BUF rather than cut short. */
  if (p->tot_len > sizeof frame) return ERR_BUF;
  pbuf_copy_partial(p, frame, p->tot_len, 0);
  return lan9118_send(frame, p->tot_len) == 0 ? ERR_OK : ERR_IF;
}

static err_t set_up(struct netif *netif)
{
  netif->name[0] = 'e';
  netif->name[1] = 'n';
  netif->mtu = 1500;
  netif->hwaddr_len = ETH_HWADDR_LEN;
  netif->flags = NETIF_FLAG_BROADCAST | NETIF_FLAG_ETHARP | NETIF_FLAG_ETHERNET;
  netif->output = etharp_output;
  netif->linkoutput = send_frame;
  return lan9118_start(netif->hwaddr) == 0 ? ERR_OK : ERR_IF;
}

int ethernet_if_start(struct netif *netif, const ip4_addr_t *address, const ip4_addr_t *netmask)
{
  ip4_addr_t gateway;
  ip4_addr_set_zero(&gateway);
  /* set_up runs inside netif_add and starts the controller, so a controller that does not answer
     makes this return -1. */
  if (!netif_add(netif, address, netmask, &gateway, NULL, set_up, ethernet_input)) return -1;
  netif_set_default(netif);
  netif_set_up(netif);
  netif_set_link_up(netif);
  return 0;
}

void ethernet_if_poll(struct netif *netif)
{
  uint32_t length;
  while ((length = lan9118_receive(frame)) != 0) {
    struct pbuf *p = pbuf_alloc(PBUF_RAW, (u16_t)length, PBUF_POOL);
    if (!p) {
      ++dropped;
      continue;
    }
    pbuf_take(p, frame, (u16_t)length);
    /* A pbuf that input refuses is still ours and freed here; on ERR_OK lwIP owns it. */
    if (netif->input(p, netif) != ERR_OK) pbuf_free(p);
  }
  lan9118_poll_sent();
}

uint32_t ethernet_if_dropped(void) { return dropped; }
