#include "upgrade_port.h"

#include <stdio.h>
#include <stdlib.h>

#include "lwip/tcp.h"
#include "lwip/timeouts.h"
#include "webimg/webimg_rx.h"

struct transfer {
  struct upgrade_device *device;
  struct tcp_pcb *pcb; /* NULL once lwIP has dropped the connection */
  struct webimg_rx_config config;
  struct webimg_rx rx;
  uint8_t idle_polls;
  uint8_t writing; /* a block is in the flash's hands: the client waits, and is not idle */
};

/* A client that has sent nothing for 10 s (5 polls of 2 s) is gone, even if no FIN or reset
 * ever reached the device: the transfer ends, so the next client is not turned away. */
#define IDLE_POLLS 5u

static const char *reason_text(const struct webimg_rx *rx, char *text, size_t size)
{
  switch ((enum webimg_rx_reason)rx->reason) {
  case WEBIMG_RX_NOT_GREETING: return "the first bytes were not the greeting";
  case WEBIMG_RX_WRONG_FRAME: return "a frame that is not the block asked for";
  case WEBIMG_RX_UNASKED: return "bytes came before the device had answered";
  case WEBIMG_RX_AFTER_LAST: return "bytes came after the last block";
  case WEBIMG_RX_TOO_BIG: return "the image would go past the slot";
  case WEBIMG_RX_CUT: return "the connection ended before the last block";
  case WEBIMG_RX_LATE: return "the client's time ran out";
  case WEBIMG_RX_BAD_IMAGE:
    if (rx->check.rule == WEBIMG_WRONG_START)
      snprintf(text, size, "the image is laid out for 0x%X, not 0x%X", (unsigned)rx->check.start,
               (unsigned)rx->config->start);
    else
      snprintf(text, size, "the image fails the layout check (rule %d at offset %u)",
               (int)rx->check.rule, (unsigned)rx->check.offset);
    return text;
  case WEBIMG_RX_NO_REASON: break;
  }
  return "refused";
}

static void say_refused(struct upgrade_device *device, const char *why)
{
  char line[160];
  snprintf(line, sizeof line, "transfer refused: %s; slot %u still served", why,
           (unsigned)device->flash->active);
  device->say(line);
}

static void quiet_passed(void *arg);
static void block_written(void *arg);

/* Stops everything the transfer has going; the connection itself is the caller's. */
static void release(struct transfer *t)
{
  sys_untimeout(quiet_passed, t);
  sys_untimeout(block_written, t);
  if (t->pcb) {
    tcp_arg(t->pcb, NULL);
    tcp_recv(t->pcb, NULL);
    tcp_err(t->pcb, NULL);
    tcp_poll(t->pcb, NULL, 0);
  }
  t->device->busy = NULL;
  free(t);
}

/* Closes the connection from our side. ERR_ABRT when it had to be aborted, which a recv
 * callback must return. */
static err_t hang_up(struct transfer *t)
{
  struct tcp_pcb *pcb = t->pcb;
  release(t);
  if (!pcb) return ERR_OK;
  if (tcp_close(pcb) == ERR_OK) return ERR_OK;
  tcp_abort(pcb);
  return ERR_ABRT;
}

/* Does what the receiver asked. 1 when the transfer is over and the connection must go. */
static int act(struct transfer *t, enum webimg_rx_do what)
{
  struct upgrade_device *device = t->device;
  char line[160], why[96];
  switch (what) {
  case WEBIMG_RX_WAIT: return 0;
  case WEBIMG_RX_SEND:
    if (t->pcb && tcp_write(t->pcb, t->rx.answer, 4, TCP_WRITE_FLAG_COPY) == ERR_OK)
      tcp_output(t->pcb);
    return 0;
  case WEBIMG_RX_WRITE:
    if (flash_write(device->flash, t->rx.slot, t->rx.offset, t->rx.payload, t->rx.size) != 0) {
      device->say("transfer stopped: the flash file could not be written");
      (void)webimg_rx_closed(&t->rx);
      return 1;
    }
    if (device->delay_ms == 0) return act(t, webimg_rx_written(&t->rx));
    t->writing = 1;
    sys_timeout(device->delay_ms, block_written, t);
    return 0;
  case WEBIMG_RX_COMPLETE:
    if (flash_activate(device->flash, t->rx.slot, t->rx.length) != 0) {
      device->say("transfer stopped: the flash file could not take the new record");
      return 1;
    }
    snprintf(line, sizeof line, "image complete: %u bytes in slot %u, now served",
             (unsigned)t->rx.length, (unsigned)t->rx.slot);
    device->say(line);
    return 1;
  case WEBIMG_RX_REFUSED:
    say_refused(device, reason_text(&t->rx, why, sizeof why));
    return 1;
  }
  return 1;
}

static void quiet_passed(void *arg)
{
  struct transfer *t = arg;
  if (act(t, webimg_rx_quiet(&t->rx))) hang_up(t);
}

static void block_written(void *arg)
{
  struct transfer *t = arg;
  t->writing = 0;
  t->idle_polls = 0;
  if (act(t, webimg_rx_written(&t->rx))) hang_up(t);
}

static err_t received(void *arg, struct tcp_pcb *pcb, struct pbuf *p, err_t err)
{
  struct transfer *t = arg;
  (void)err;
  if (!t) { /* a connection we no longer follow */
    if (p) pbuf_free(p);
    return ERR_OK;
  }
  if (!p) { /* the client closed its side */
    act(t, webimg_rx_closed(&t->rx));
    return hang_up(t);
  }
  /* The chain is one batch: a frame that ends before its last piece has bytes after it that
   * no client waiting for the answer sends. */
  int over = 0;
  for (struct pbuf *q = p; q && !over; q = q->next) {
    const enum webimg_rx_do what = webimg_rx_input(&t->rx, q->payload, q->len);
    if (q->next && (what == WEBIMG_RX_SEND || what == WEBIMG_RX_WRITE)) {
      say_refused(t->device, "bytes came before the device had answered");
      over = 1;
    } else {
      over = act(t, what);
    }
  }
  t->idle_polls = 0;
  tcp_recved(pcb, p->tot_len);
  pbuf_free(p);
  if (over) return hang_up(t);
  sys_untimeout(quiet_passed, t);
  sys_timeout(t->device->quiet_ms, quiet_passed, t);
  return ERR_OK;
}

static err_t idle(void *arg, struct tcp_pcb *pcb)
{
  struct transfer *t = arg;
  (void)pcb;
  if (!t || t->writing || ++t->idle_polls < IDLE_POLLS) return ERR_OK;
  t->device->say("the client sent nothing for 10 s: the connection is dropped");
  act(t, webimg_rx_closed(&t->rx)); /* complete only if the last block was answered */
  struct tcp_pcb *gone = t->pcb;
  release(t);
  tcp_abort(gone);
  return ERR_ABRT;
}

static void dropped(void *arg, err_t err)
{
  struct transfer *t = arg;
  (void)err;
  if (!t) return;
  t->pcb = NULL; /* lwIP has freed it */
  act(t, webimg_rx_closed(&t->rx));
  release(t);
}

static err_t accepted(void *arg, struct tcp_pcb *pcb, err_t err)
{
  struct upgrade_device *device = arg;
  struct transfer *t = NULL;
  if (err != ERR_OK || !pcb) return ERR_VAL;
  if (device->busy || !(t = calloc(1, sizeof *t))) {
    device->say(device->busy ? "a second client while a transfer runs: closed"
                             : "no memory for a transfer: closed");
    if (tcp_close(pcb) != ERR_OK) {
      tcp_abort(pcb);
      return ERR_ABRT;
    }
    return ERR_OK;
  }
  t->device = device;
  t->pcb = pcb;
  const struct flash *flash = device->flash;
  t->config.slot[0] = flash->slot[0];
  t->config.slot[1] = flash->slot[1];
  t->config.capacity = flash->capacity;
  t->config.start = device->start;
  t->config.check_start = device->check_start;
  t->config.active = flash->active;
  webimg_rx_init(&t->rx, &t->config);
  device->busy = t;
  tcp_arg(pcb, t);
  tcp_recv(pcb, received);
  tcp_err(pcb, dropped);
  tcp_poll(pcb, idle, 4);
  tcp_nagle_disable(pcb); /* each answer is 4 bytes the client waits for */
  char line[96];
  snprintf(line, sizeof line, "upgrade from %s:%u", ipaddr_ntoa(&pcb->remote_ip),
           (unsigned)pcb->remote_port);
  device->say(line);
  return ERR_OK;
}

int upgrade_port_listen(struct upgrade_device *device, uint16_t port)
{
  struct tcp_pcb *pcb = tcp_new_ip_type(IPADDR_TYPE_ANY);
  if (!pcb || tcp_bind(pcb, IP_ANY_TYPE, port) != ERR_OK) return -1;
  struct tcp_pcb *listening = tcp_listen(pcb);
  if (!listening) return -1;
  tcp_arg(listening, device);
  tcp_accept(listening, accepted);
  return 0;
}
