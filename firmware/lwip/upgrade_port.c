#include "upgrade_port.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "lwip/tcp.h"
#include "lwip/timeouts.h"
#include "webimg/webimg_layout.h"
#include "webimg/webimg_queue.h"
#include "webimg/webimg_rx.h"

/* The deadlines are the kit's (webimg_rx.h), and who is served, who waits and who gives way is
 * the kit's waiting room (webimg_queue.h): the greeting from the connection, each frame from the
 * answer that asks for it, shorter while a client that has greeted waits. One lwIP timer for
 * them all, set for the soonest. */

#define GREETING 6u

struct transfer {
  struct upgrade_device *device;
  struct tcp_pcb *pcb; /* NULL once lwIP has dropped the connection */
  struct webimg_rx_config config;
  struct webimg_rx rx;
  uint32_t asked;    /* sys_now() of the connection, then of the answer that asked for a frame */
  uint8_t answered;  /* the greeting has its answer */
  uint8_t writing;   /* a block is in the flash's hands: the device's turn, no deadline runs */
  uint8_t complete;  /* the image was taken */
  uint32_t blocks;   /* blocks handed to the flash */
  double checked_ms; /* how long the checks of the whole image took, once they have run */
};

/* The stored name of file k of the image in the written slot, which passed webimg_check, so
 * its entry is where the format puts it. */
static void name_of(const struct webimg_rx *rx, uint32_t k, char *name, size_t size)
{
  const uint8_t *image = rx->config->slot[rx->slot];
  const uint8_t *entry = image + webimg_entry_at(rx->length, k);
  const uint32_t start = webimg_start_of(image, rx->length);
  const char *at = (const char *)image + (webimg_word(entry + 4) - start);
  snprintf(name, size, "%s", at);
}

static const char *manifest_text(const struct webimg_rx *rx, char *text, size_t size)
{
  const uint8_t *image = rx->config->slot[rx->slot];
  struct webimg_manifest m;
  char name[64];
  if (rx->admit.manifest.verdict == WEBIMG_MANIFEST_ABSENT)
    return "the image holds no manifest, and this device requires one";
  name_of(rx, rx->admit.manifest.file, name, sizeof name);
  if (rx->reason == WEBIMG_RX_BAD_HASH)
    snprintf(text, size, "%s: its bytes do not have the SHA-256 the manifest lists", name);
  else if (rx->reason == WEBIMG_RX_INCOMPATIBLE &&
           webimg_manifest_find(image, rx->length, &m) == 1) {
    if (m.compatible_length == 0)
      snprintf(text, size, "the manifest %s names no device, and this one is '%s'", name,
               rx->config->admit.compatible);
    else
      snprintf(text, size, "the manifest %s says the image is for '%.*s', not '%s'", name,
               (int)m.compatible_length, (const char *)m.compatible, rx->config->admit.compatible);
  } else if (webimg_manifest_find(image, rx->length, &m) != 0 && m.file == rx->admit.manifest.file)
    snprintf(text, size, "the manifest %s is not in its form, or not for this image (at byte %u)",
             name, (unsigned)rx->admit.manifest.offset);
  else
    snprintf(text, size, "the manifest does not list %s as the image holds it (at byte %u of it)",
             name, (unsigned)rx->admit.manifest.offset);
  return text;
}

static const char *signature_text(const struct webimg_rx *rx, char *text, size_t size)
{
  const char *what = rx->reason == WEBIMG_RX_OTHER_KEY ? "signed by key %.16s, which this device "
                                                         "does not hold"
                                                       : "its signature by key %.16s does not "
                                                         "verify: changed after signing";
  snprintf(text, size, what, (const char *)rx->admit.signature.key_id);
  return text;
}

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
    if (rx->admit.check.rule == WEBIMG_WRONG_START)
      snprintf(text, size, "the image is laid out for 0x%X, not 0x%X",
               (unsigned)rx->admit.check.start, (unsigned)rx->config->admit.start);
    else
      snprintf(text, size, "the image fails the layout check (rule %d at offset %u)",
               (int)rx->admit.check.rule, (unsigned)rx->admit.check.offset);
    return text;
  case WEBIMG_RX_BAD_MANIFEST:
  case WEBIMG_RX_BAD_HASH:
  case WEBIMG_RX_INCOMPATIBLE: return manifest_text(rx, text, size);
  case WEBIMG_RX_UNSIGNED: return "the image is not signed, and this device takes only signed ones";
  case WEBIMG_RX_MANIFEST_PLACE:
    return "its signed manifest is not the last file, stored as /webimg.json, where pack puts it";
  case WEBIMG_RX_OTHER_KEY:
  case WEBIMG_RX_BAD_SIGNATURE: return signature_text(rx, text, size);
  case WEBIMG_RX_NO_REASON: break;
  }
  return "refused";
}

/* "; checked in 12.3 ms" once the checks of a signed image have run, for the bench; else
 * nothing, so that a device without keys says what it always said. */
static const char *checked_text(const struct transfer *t, char *text, size_t size)
{
  if (t->checked_ms < 0 || t->device->admit.key_count == 0) return "";
  /* In tenths, as integers: a small device's printf need not print a double. */
  const unsigned long tenths = (unsigned long)(t->checked_ms * 10.0 + 0.5);
  snprintf(text, size, "; checked in %lu.%lu ms", tenths / 10u, tenths % 10u);
  return text;
}

static void say_refused(const struct transfer *t, const char *why)
{
  char line[320], checked[40];
  snprintf(line, sizeof line, "transfer refused: %s; slot %u still served%s", why,
           (unsigned)t->device->flash->active, checked_text(t, checked, sizeof checked));
  t->device->say(line);
}

static double now_ms(void)
{
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec * 1e3 + (double)now.tv_nsec / 1e6;
}

/* webimg_rx_written, timed when it is the last block's: then the receiver checks the image. */
static enum webimg_rx_do written(struct transfer *t)
{
  const double before = now_ms();
  const enum webimg_rx_do what = webimg_rx_written(&t->rx);
  if (t->rx.length != 0 && t->checked_ms < 0) t->checked_ms = now_ms() - before;
  return what;
}

/* A line that names the client: before, its address and port, after. */
static void say_peer(struct upgrade_device *device, const struct tcp_pcb *pcb, const char *before,
                     const char *after)
{
  char line[160];
  snprintf(line, sizeof line, "%s %s:%u%s", before, ipaddr_ntoa(&pcb->remote_ip),
           (unsigned)pcb->remote_port, after);
  device->say(line);
}

static void quiet_passed(void *arg);
static void block_written(void *arg);
static void deadlines_passed(void *arg);
static void serve_next(struct upgrade_device *device);

static uint32_t left(uint32_t now, uint32_t since, uint32_t limit)
{
  const uint32_t gone = now - since; /* right across sys_now() wrapping round */
  return gone >= limit ? 0 : limit - gone;
}

/* What the client being served has for the frame asked for. */
static uint32_t limit_of(const struct transfer *t)
{
  const enum webimg_queue_stage stage = !t->answered     ? WEBIMG_QUEUE_GREETING
                                        : t->blocks == 0 ? WEBIMG_QUEUE_FIRST_BLOCK
                                                         : WEBIMG_QUEUE_BLOCK;
  return webimg_queue_limit(&t->device->room, stage);
}

static void schedule(struct upgrade_device *device)
{
  const struct transfer *t = device->busy;
  const uint32_t now = sys_now();
  uint32_t wait = webimg_queue_due(&device->room, now);
  sys_untimeout(deadlines_passed, device);
  if (t && !t->writing) {
    const uint32_t due = left(now, t->asked, limit_of(t));
    if (due < wait) wait = due;
  }
  for (unsigned i = 0; i < UPGRADE_DOOR; ++i)
    if (device->door[i].pcb) {
      const uint32_t due = left(now, device->door[i].since, WEBIMG_RX_GREETING_MS);
      if (due < wait) wait = due;
    }
  if (wait != UINT32_MAX) sys_timeout(wait, deadlines_passed, device);
}

/* Stops everything the transfer has going; the connection itself is the caller's. */
static void release(struct transfer *t)
{
  sys_untimeout(quiet_passed, t);
  sys_untimeout(block_written, t);
  if (t->pcb) {
    tcp_arg(t->pcb, NULL);
    tcp_recv(t->pcb, NULL);
    tcp_err(t->pcb, NULL);
  }
  t->device->busy = NULL;
  free(t);
}

/* Closes a connection from our side. ERR_ABRT when it had to be aborted, which a recv callback
 * of that connection must return. */
static err_t close_pcb(struct tcp_pcb *pcb)
{
  /* What lwIP keeps of it until the client closes too goes at the lowest priority: with fixed
   * pools, a newcomer finding none free takes the place of the oldest such, as it does of a
   * client still waiting, and never of the one being served. */
  if (pcb) tcp_setprio(pcb, TCP_PRIO_MIN);
  if (!pcb || tcp_close(pcb) == ERR_OK) return ERR_OK;
  tcp_abort(pcb);
  return ERR_ABRT;
}

/* Ends the transfer and its connection; the next waiting client has its turn. A transfer that
 * ended unfinished after blocks were written spent flash: its address pauses, said once. */
static err_t hang_up(struct transfer *t)
{
  struct upgrade_device *device = t->device;
  struct tcp_pcb *pcb = t->pcb;
  const enum webimg_queue_end how = t->complete     ? WEBIMG_QUEUE_COMPLETE
                                    : t->blocks > 0 ? WEBIMG_QUEUE_SPENT
                                                    : WEBIMG_QUEUE_UNSPENT;
  const uint32_t pause = webimg_queue_ended(&device->room, device->busy_place, sys_now(), how);
  if (pause) {
    char line[200];
    snprintf(line, sizeof line,
             "no transfer from %s for %u s: its last ended unfinished after %u blocks were "
             "written",
             device->busy_peer, (unsigned)(pause / 1000u), (unsigned)t->blocks);
    device->say(line);
  }
  release(t);
  const err_t closed = close_pcb(pcb);
  serve_next(device);
  return closed;
}

/* Does what the receiver asked. 1 when the transfer is over and the connection must go. */
static int act(struct transfer *t, enum webimg_rx_do what)
{
  struct upgrade_device *device = t->device;
  char line[200], why[160], checked[40];
  switch (what) {
  case WEBIMG_RX_WAIT: return 0;
  case WEBIMG_RX_SEND:
    if (t->pcb && tcp_write(t->pcb, t->rx.answer, 4, TCP_WRITE_FLAG_COPY) == ERR_OK)
      tcp_output(t->pcb);
    t->asked = sys_now();
    t->answered = 1;
    schedule(device);
    return 0;
  case WEBIMG_RX_WRITE:
    ++t->blocks;
    if (flash_write(device->flash, t->rx.slot, t->rx.offset, t->rx.payload, t->rx.size) != 0) {
      device->say("transfer stopped: the flash file could not be written");
      (void)webimg_rx_closed(&t->rx);
      return 1;
    }
    if (device->delay_ms == 0) return act(t, written(t));
    t->writing = 1;
    schedule(device);
    sys_timeout(device->delay_ms, block_written, t);
    return 0;
  case WEBIMG_RX_COMPLETE:
    if (flash_activate(device->flash, t->rx.slot, t->rx.length) != 0) {
      device->say("transfer stopped: the flash file could not take the new record");
      return 1;
    }
    t->complete = 1;
    snprintf(line, sizeof line, "image complete: %u bytes in slot %u, now served%s",
             (unsigned)t->rx.length, (unsigned)t->rx.slot,
             checked_text(t, checked, sizeof checked));
    device->say(line);
    return 1;
  case WEBIMG_RX_REFUSED: say_refused(t, reason_text(&t->rx, why, sizeof why)); return 1;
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
  if (act(t, written(t))) hang_up(t);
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
      say_refused(t, "bytes came before the device had answered");
      over = 1;
    } else {
      over = act(t, what);
    }
  }
  tcp_recved(pcb, p->tot_len);
  pbuf_free(p);
  if (over) return hang_up(t);
  sys_untimeout(quiet_passed, t);
  sys_timeout(t->device->quiet_ms, quiet_passed, t);
  return ERR_OK;
}

static void dropped(void *arg, err_t err)
{
  struct transfer *t = arg;
  (void)err;
  if (!t) return;
  t->pcb = NULL; /* lwIP has freed it */
  act(t, webimg_rx_closed(&t->rx));
  hang_up(t);
}

/* The client being served is past the time it had for what it was asked. */
static void too_late(struct transfer *t, uint32_t limit, int yielding)
{
  const char *while_waiting = yielding ? ", while another client waited" : "";
  char why[160];
  const enum webimg_rx_do what = webimg_rx_late(&t->rx);
  if (!t->answered)
    snprintf(why, sizeof why, "the client did not greet within %u ms%s", (unsigned)limit,
             while_waiting);
  else
    snprintf(why, sizeof why,
             "block %u did not come whole within %u ms of the answer that asked "
             "for it%s",
             (unsigned)(t->rx.offset / WEBIMG_RX_BLOCK), (unsigned)limit, while_waiting);
  if (what == WEBIMG_RX_REFUSED) {
    say_refused(t, why);
  } else if (what == WEBIMG_RX_COMPLETE) { /* only the end of the connection was still to come */
    snprintf(why, sizeof why, "the client did not leave within %u ms of the last answer%s",
             (unsigned)limit, while_waiting);
    t->device->say(why);
    act(t, what);
  }
  hang_up(t);
}

static err_t close_waiter(struct upgrade_waiter *w)
{
  struct tcp_pcb *pcb = w->pcb;
  w->pcb = NULL;
  tcp_arg(pcb, NULL);
  tcp_recv(pcb, NULL);
  tcp_err(pcb, NULL);
  return close_pcb(pcb);
}

static uint32_t place_of(const struct upgrade_device *device, const struct upgrade_waiter *w)
{
  return (uint32_t)(w - device->waiting);
}

static void deadlines_passed(void *arg)
{
  struct upgrade_device *device = arg;
  struct transfer *t = device->busy;
  if (t && !t->writing) {
    const uint32_t limit = limit_of(t);
    if (left(sys_now(), t->asked, limit) == 0) {
      too_late(t, limit, webimg_queue_greeted_waiting(&device->room));
      return; /* hang_up has served the next */
    }
  }
  serve_next(device);
}

/* Starts the transfer of a connection, with what it said while it waited. ERR_ABRT when the
 * connection had to be aborted. */
static err_t serve(struct upgrade_device *device, struct tcp_pcb *pcb, uint32_t since,
                   uint8_t heard)
{
  static const uint8_t greeting[GREETING] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  struct transfer *t = calloc(1, sizeof *t);
  snprintf(device->busy_peer, sizeof device->busy_peer, "%s", ipaddr_ntoa(&pcb->remote_ip));
  if (!t) {
    device->say("no memory for a transfer: closed");
    webimg_queue_ended(&device->room, device->busy_place, sys_now(), WEBIMG_QUEUE_UNSPENT);
    return close_pcb(pcb);
  }
  t->device = device;
  t->pcb = pcb;
  t->asked = since;
  const struct flash *flash = device->flash;
  t->config.slot[0] = flash->slot[0];
  t->config.slot[1] = flash->slot[1];
  t->config.capacity = flash->capacity;
  t->config.admit = device->admit;
  t->checked_ms = -1;
  t->config.active = flash->active;
  webimg_rx_init(&t->rx, &t->config);
  device->busy = t;
  tcp_arg(pcb, t);
  tcp_recv(pcb, received);
  tcp_err(pcb, dropped);
  tcp_nagle_disable(pcb); /* each answer is 4 bytes the client waits for */
  tcp_setprio(pcb, TCP_PRIO_NORMAL);
  say_peer(device, pcb, "upgrade from", "");
  if (heard && act(t, webimg_rx_input(&t->rx, greeting, heard))) return hang_up(t);
  schedule(device);
  return ERR_OK;
}

static void peer_of(const struct tcp_pcb *pcb, uint8_t peer[WEBIMG_QUEUE_PEER_SIZE], size_t *length)
{
#if LWIP_IPV6
  if (IP_IS_V6_VAL(pcb->remote_ip)) {
    memcpy(peer, ip_2_ip6(&pcb->remote_ip)->addr, 16);
    *length = 16;
    return;
  }
#endif
  /* A board built for IPv4 alone has no other kind of address. */
  memcpy(peer, &ip_2_ip4(&pcb->remote_ip)->addr, 4);
  *length = 4;
}

static err_t waiter_received(void *arg, struct tcp_pcb *pcb, struct pbuf *p, err_t err);
static void waiter_dropped(void *arg, err_t err);

/* Counts the bytes of the greeting; 1 when the bytes are more than a greeting, which no client
 * sends before it is answered. */
static int count_greeting(struct upgrade_waiter *w, const struct pbuf *p)
{
  for (const struct pbuf *q = p; q; q = q->next)
    for (u16_t i = 0; i < q->len; ++i) {
      if (w->heard == GREETING || ((const uint8_t *)q->payload)[i] != 0xFF) return 1;
      ++w->heard;
    }
  return 0;
}

/* A place of the room for the connection; 0 when it has none (its address is paused): the
 * caller closes it. A waiting client that has not greeted may go for it. */
static int place(struct upgrade_device *device, struct tcp_pcb *pcb, uint32_t since, uint8_t heard)
{
  uint8_t peer[WEBIMG_QUEUE_PEER_SIZE];
  size_t length;
  uint32_t at, pushed;
  peer_of(pcb, peer, &length);
  const enum webimg_queue_arrival arrival =
      webimg_queue_arrive(&device->room, peer, length, since, &at, &pushed);
  if (arrival != WEBIMG_QUEUE_PLACED) return 0;
  if (pushed != WEBIMG_QUEUE_NONE) {
    struct upgrade_waiter *gone = &device->waiting[pushed];
    say_peer(device, gone->pcb, "no room for another connection: closed",
             ", waiting longest ungreeted");
    close_waiter(gone);
  }
  struct upgrade_waiter *w = &device->waiting[at];
  w->device = device;
  w->pcb = pcb;
  w->since = since;
  w->heard = heard;
  if (heard == GREETING) webimg_queue_greeted(&device->room, at);
  tcp_arg(pcb, w);
  tcp_setprio(pcb, TCP_PRIO_MIN); /* the first a newcomer may take the place of (close_pcb) */
  tcp_recv(pcb, waiter_received);
  tcp_err(pcb, waiter_dropped);
  return 1;
}

/* Lets in from the door, in the order they came, while the room has a place; one that waited
 * there past the greeting time has given up. */
static void let_in(struct upgrade_device *device)
{
  const uint32_t now = sys_now();
  for (;;) {
    struct upgrade_waiter *first = NULL;
    for (unsigned i = 0; i < UPGRADE_DOOR; ++i) {
      struct upgrade_waiter *d = &device->door[i];
      if (d->pcb && (!first || (int32_t)(d->since - first->since) < 0)) first = d;
    }
    if (!first) return;
    const int late = left(now, first->since, WEBIMG_RX_GREETING_MS) == 0;
    if (!late && !webimg_queue_room(&device->room, now)) return;
    struct tcp_pcb *pcb = first->pcb;
    first->pcb = NULL;
    tcp_arg(pcb, NULL);
    tcp_recv(pcb, NULL);
    tcp_err(pcb, NULL);
    if (late) {
      say_peer(device, pcb, "closed a client that waited at the door past its greeting time:", "");
      close_pcb(pcb);
    } else if (!place(device, pcb, first->since, first->heard)) {
      close_pcb(pcb); /* its address is paused */
    }
  }
}

/* Closes the waiting clients the room says go, lets in from the door, and serves the next when
 * no one is served. */
static void serve_next(struct upgrade_device *device)
{
  const uint32_t now = sys_now();
  for (uint32_t at; (at = webimg_queue_expired(&device->room, now)) != WEBIMG_QUEUE_NONE;) {
    struct upgrade_waiter *w = &device->waiting[at];
    if (w->pcb && w->heard < GREETING)
      say_peer(device, w->pcb, "closed a waiting client that did not greet in time:", "");
    if (w->pcb) close_waiter(w);
    webimg_queue_left(&device->room, at);
  }
  let_in(device);
  const uint32_t next = device->busy ? WEBIMG_QUEUE_NONE : webimg_queue_next(&device->room, now);
  if (next == WEBIMG_QUEUE_NONE) {
    schedule(device);
    return;
  }
  struct upgrade_waiter *w = &device->waiting[next];
  struct tcp_pcb *pcb = w->pcb;
  w->pcb = NULL;
  device->busy_place = next;
  if (!pcb) { /* it left while it waited */
    webimg_queue_ended(&device->room, next, now, WEBIMG_QUEUE_UNSPENT);
    serve_next(device);
    return;
  }
  tcp_arg(pcb, NULL);
  (void)serve(device, pcb, w->since, w->heard);
}

/* A client waiting its turn: its greeting is counted, and anything else closes it, since no
 * client sends more before it is answered. */
static err_t waiter_received(void *arg, struct tcp_pcb *pcb, struct pbuf *p, err_t err)
{
  struct upgrade_waiter *w = arg;
  (void)err;
  if (!w) {
    if (p) pbuf_free(p);
    return ERR_OK;
  }
  struct upgrade_device *device = w->device;
  if (!p) { /* it left */
    const err_t closed = close_waiter(w);
    webimg_queue_left(&device->room, place_of(device, w));
    serve_next(device);
    return closed;
  }
  const int unasked = count_greeting(w, p);
  tcp_recved(pcb, p->tot_len);
  pbuf_free(p);
  if (unasked) {
    say_peer(device, pcb, "closed a waiting client that said more than a greeting:", "");
    const err_t closed = close_waiter(w);
    webimg_queue_left(&device->room, place_of(device, w));
    serve_next(device);
    return closed;
  }
  if (w->heard == GREETING) webimg_queue_greeted(&device->room, place_of(device, w));
  schedule(device); /* one that has greeted may make the one being served give way */
  return ERR_OK;
}

static void waiter_dropped(void *arg, err_t err)
{
  struct upgrade_waiter *w = arg;
  (void)err;
  if (!w) return;
  w->pcb = NULL; /* lwIP has freed it */
  webimg_queue_left(&w->device->room, place_of(w->device, w));
  serve_next(w->device);
}

/* A client at the door: its greeting is counted as a waiting client's is, so that it keeps what
 * it said once let in; anything else closes it. */
static err_t door_received(void *arg, struct tcp_pcb *pcb, struct pbuf *p, err_t err)
{
  struct upgrade_waiter *d = arg;
  (void)err;
  if (!d) {
    if (p) pbuf_free(p);
    return ERR_OK;
  }
  const int unasked = p ? count_greeting(d, p) : 1;
  if (p) {
    tcp_recved(pcb, p->tot_len);
    pbuf_free(p);
  }
  if (!unasked) return ERR_OK;
  if (p)
    say_peer(d->device, pcb, "closed a client at the door that said more than a greeting:", "");
  return close_waiter(d);
}

static void door_dropped(void *arg, err_t err)
{
  struct upgrade_waiter *d = arg;
  (void)err;
  if (d) d->pcb = NULL;
}

static err_t accepted(void *arg, struct tcp_pcb *pcb, err_t err)
{
  struct upgrade_device *device = arg;
  if (err != ERR_OK || !pcb) return ERR_VAL;
  uint8_t peer[WEBIMG_QUEUE_PEER_SIZE];
  size_t length;
  peer_of(pcb, peer, &length);
  const uint32_t now = sys_now();
  if (webimg_queue_paused(&device->room, peer, length, now)) return close_pcb(pcb);
  if (webimg_queue_room(&device->room, now)) {
    (void)place(device, pcb, now, 0);
    if (device->busy) say_peer(device, pcb, "upgrade from", " waits its turn");
    serve_next(device);
    return ERR_OK;
  }
  /* Every place holds a client that has greeted: it waits at the door, in the order it came. */
  struct upgrade_waiter *d = NULL;
  for (unsigned i = 0; i < UPGRADE_DOOR && !d; ++i)
    if (!device->door[i].pcb) d = &device->door[i];
  if (!d) {
    say_peer(device, pcb, "no room for another connection: closed", ", the newcomer");
    return close_pcb(pcb);
  }
  d->device = device;
  d->pcb = pcb;
  d->since = now;
  d->heard = 0;
  tcp_arg(pcb, d);
  tcp_setprio(pcb, TCP_PRIO_MIN);
  tcp_recv(pcb, door_received);
  tcp_err(pcb, door_dropped);
  say_peer(device, pcb, "upgrade from", " waits at the door");
  schedule(device);
  return ERR_OK;
}

int upgrade_port_listen(struct upgrade_device *device, uint16_t port)
{
  struct tcp_pcb *pcb = tcp_new_ip_type(IPADDR_TYPE_ANY);
  if (!pcb || tcp_bind(pcb, IP_ANY_TYPE, port) != ERR_OK) return -1;
  struct tcp_pcb *listening = tcp_listen(pcb);
  if (!listening) return -1;
  if (!device->room.places)
    webimg_queue_init(&device->room, device->places, UPGRADE_PLACES, device->pauses,
                      UPGRADE_PAUSES);
  tcp_arg(listening, device);
  tcp_accept(listening, accepted);
  return 0;
}
