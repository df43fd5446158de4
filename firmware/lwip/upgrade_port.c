#include "upgrade_port.h"

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "lwip/tcp.h"
#include "lwip/timeouts.h"
#include "webimg/webimg_rx.h"
#include "webimg/webimg_word.h"

/* The deadlines are the kit's (webimg_rx.h): the greeting from the connection, each frame from
 * the answer that asks for it, shorter while a client that has greeted waits. One lwIP timer for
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
  double checked_ms; /* how long the checks of the whole image took, once they have run */
};

/* The stored name of file k of the image in the written slot, which passed webimg_check, so
 * its entry is where the format puts it. */
static void name_of(const struct webimg_rx *rx, uint32_t k, char *name, size_t size)
{
  const uint8_t *image = rx->config->slot[rx->slot];
  const uint8_t *entry = image + rx->length - WEBIMG_ENTRY_SIZE * (k + 1u);
  const uint32_t start = webimg_word(image) - rx->length + WEBIMG_ENTRY_SIZE;
  const char *at = (const char *)image + (webimg_word(entry + 4) - start);
  snprintf(name, size, "%s", at);
}

static const char *manifest_text(const struct webimg_rx *rx, char *text, size_t size)
{
  const uint8_t *image = rx->config->slot[rx->slot];
  struct webimg_manifest m;
  char name[64];
  if (rx->manifest.verdict == WEBIMG_MANIFEST_ABSENT)
    return "the image holds no manifest, and this device requires one";
  name_of(rx, rx->manifest.file, name, sizeof name);
  if (rx->reason == WEBIMG_RX_BAD_HASH)
    snprintf(text, size, "%s: its bytes do not have the SHA-256 the manifest lists", name);
  else if (rx->reason == WEBIMG_RX_INCOMPATIBLE &&
           webimg_manifest_find(image, rx->length, &m) == 1) {
    if (m.compatible_length == 0)
      snprintf(text, size, "the manifest %s names no device, and this one is '%s'", name,
               rx->config->compatible);
    else
      snprintf(text, size, "the manifest %s says the image is for '%.*s', not '%s'", name,
               (int)m.compatible_length, (const char *)m.compatible, rx->config->compatible);
  } else if (webimg_manifest_find(image, rx->length, &m) != 0 && m.file == rx->manifest.file)
    snprintf(text, size, "the manifest %s is not in its form, or not for this image (at byte %u)",
             name, (unsigned)rx->manifest.offset);
  else
    snprintf(text, size, "the manifest does not list %s as the image holds it (at byte %u of it)",
             name, (unsigned)rx->manifest.offset);
  return text;
}

static const char *signature_text(const struct webimg_rx *rx, char *text, size_t size)
{
  const char *what = rx->reason == WEBIMG_RX_OTHER_KEY ? "signed by key %.16s, which this device "
                                                         "does not hold"
                                                       : "its signature by key %.16s does not "
                                                         "verify: changed after signing";
  snprintf(text, size, what, (const char *)rx->signature.key_id);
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
    if (rx->check.rule == WEBIMG_WRONG_START)
      snprintf(text, size, "the image is laid out for 0x%X, not 0x%X", (unsigned)rx->check.start,
               (unsigned)rx->config->start);
    else
      snprintf(text, size, "the image fails the layout check (rule %d at offset %u)",
               (int)rx->check.rule, (unsigned)rx->check.offset);
    return text;
  case WEBIMG_RX_BAD_MANIFEST:
  case WEBIMG_RX_BAD_HASH:
  case WEBIMG_RX_INCOMPATIBLE: return manifest_text(rx, text, size);
  case WEBIMG_RX_UNSIGNED: return "the image is not signed, and this device takes only signed ones";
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
  if (t->checked_ms < 0 || t->device->key_count == 0) return "";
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

static int greeted_waiting(const struct upgrade_device *device)
{
  for (unsigned i = 0; i < UPGRADE_CONNECTIONS - 1; ++i)
    if (device->waiting[i].pcb && device->waiting[i].heard == GREETING) return 1;
  return 0;
}

static uint32_t left(uint32_t now, uint32_t since, uint32_t limit)
{
  const uint32_t gone = now - since; /* right across sys_now() wrapping round */
  return gone >= limit ? 0 : limit - gone;
}

/* What the client being served has for the frame asked for. */
static uint32_t limit_of(const struct transfer *t)
{
  const uint32_t limit = t->answered ? WEBIMG_RX_FRAME_MS : WEBIMG_RX_GREETING_MS;
  return greeted_waiting(t->device) && WEBIMG_RX_YIELD_MS < limit ? WEBIMG_RX_YIELD_MS : limit;
}

static void schedule(struct upgrade_device *device)
{
  const struct transfer *t = device->busy;
  const uint32_t now = sys_now();
  uint32_t wait = UINT32_MAX;
  sys_untimeout(deadlines_passed, device);
  if (t && !t->writing) wait = left(now, t->asked, limit_of(t));
  for (unsigned i = 0; i < UPGRADE_CONNECTIONS - 1; ++i) {
    const struct upgrade_waiter *w = &device->waiting[i];
    if (w->pcb && w->heard < GREETING) {
      const uint32_t due = left(now, w->since, WEBIMG_RX_GREETING_MS);
      if (due < wait) wait = due;
    }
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
 * of that connection must return. What lwIP keeps of it until the client closes too goes at the
 * lowest priority: with fixed pools, a newcomer finding none free takes the place of the oldest
 * such, as it does of a client still waiting, and never of the one being served. */
static err_t close_pcb(struct tcp_pcb *pcb)
{
  if (pcb) tcp_setprio(pcb, TCP_PRIO_MIN);
  if (!pcb || tcp_close(pcb) == ERR_OK) return ERR_OK;
  tcp_abort(pcb);
  return ERR_ABRT;
}

/* Ends the transfer and its connection; the next waiting client has its turn. */
static err_t hang_up(struct transfer *t)
{
  struct upgrade_device *device = t->device;
  struct tcp_pcb *pcb = t->pcb;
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

static void deadlines_passed(void *arg)
{
  struct upgrade_device *device = arg;
  const uint32_t now = sys_now();
  for (unsigned i = 0; i < UPGRADE_CONNECTIONS - 1; ++i) {
    struct upgrade_waiter *w = &device->waiting[i];
    if (w->pcb && w->heard < GREETING && left(now, w->since, WEBIMG_RX_GREETING_MS) == 0) {
      say_peer(device, w->pcb, "closed a waiting client that did not greet in time:", "");
      close_waiter(w);
    }
  }
  struct transfer *t = device->busy;
  if (t && !t->writing) {
    const uint32_t limit = limit_of(t);
    if (left(now, t->asked, limit) == 0) too_late(t, limit, greeted_waiting(device));
  }
  schedule(device);
}

/* Starts the transfer of a connection, with what it said while it waited. ERR_ABRT when the
 * connection had to be aborted. */
static err_t serve(struct upgrade_device *device, struct tcp_pcb *pcb, uint32_t since,
                   uint8_t heard)
{
  static const uint8_t greeting[GREETING] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  struct transfer *t = calloc(1, sizeof *t);
  if (!t) {
    device->say("no memory for a transfer: closed");
    return close_pcb(pcb);
  }
  t->device = device;
  t->pcb = pcb;
  t->asked = since;
  const struct flash *flash = device->flash;
  t->config.slot[0] = flash->slot[0];
  t->config.slot[1] = flash->slot[1];
  t->config.capacity = flash->capacity;
  t->config.start = device->start;
  t->config.check_start = device->check_start;
  t->config.sha256 = device->sha256;
  t->config.compatible = device->compatible;
  t->config.require_manifest = device->require_manifest;
  t->config.keys = device->keys;
  t->config.key_count = device->key_count;
  t->config.ed25519_verify = device->ed25519_verify;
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

/* The one that greeted last wants an upgrade and has the most of its own answer time left; with
 * none, the one waiting longest, whose greeting time runs out first. */
static void serve_next(struct upgrade_device *device)
{
  struct upgrade_waiter *next = NULL;
  for (unsigned i = 0; i < UPGRADE_CONNECTIONS - 1; ++i) {
    struct upgrade_waiter *w = &device->waiting[i];
    if (!w->pcb) continue;
    const int greeted = w->heard == GREETING, next_greeted = next && next->heard == GREETING;
    const int32_t newer = next ? (int32_t)(w->since - next->since) : 0;
    if (!next || greeted > next_greeted ||
        (greeted == next_greeted && (greeted ? newer > 0 : newer < 0)))
      next = w;
  }
  if (device->busy || !next) {
    schedule(device);
    return;
  }
  struct tcp_pcb *pcb = next->pcb;
  next->pcb = NULL;
  (void)serve(device, pcb, next->since, next->heard);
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
    schedule(device);
    return closed;
  }
  int unasked = 0;
  for (const struct pbuf *q = p; q && !unasked; q = q->next)
    for (u16_t i = 0; i < q->len && !unasked; ++i) {
      if (w->heard == GREETING || ((const uint8_t *)q->payload)[i] != 0xFF)
        unasked = 1;
      else
        ++w->heard;
    }
  tcp_recved(pcb, p->tot_len);
  pbuf_free(p);
  if (unasked) {
    say_peer(device, pcb, "closed a waiting client that said more than a greeting:", "");
    const err_t closed = close_waiter(w);
    schedule(device);
    return closed;
  }
  schedule(device); /* one that has greeted may make the one being served give way */
  return ERR_OK;
}

static void waiter_dropped(void *arg, err_t err)
{
  struct upgrade_waiter *w = arg;
  (void)err;
  if (!w) return;
  w->pcb = NULL; /* lwIP has freed it */
  schedule(w->device);
}

/* A place among the waiting: a free one, else the one waiting longest that has not greeted,
 * else the one waiting longest, closed for the newcomer. */
static struct upgrade_waiter *place_for(struct upgrade_device *device)
{
  struct upgrade_waiter *oldest = NULL;
  for (unsigned i = 0; i < UPGRADE_CONNECTIONS - 1; ++i) {
    struct upgrade_waiter *w = &device->waiting[i];
    if (!w->pcb) return w;
    const int greeted = w->heard == GREETING, oldest_greeted = oldest && oldest->heard == GREETING;
    if (!oldest || greeted < oldest_greeted ||
        (greeted == oldest_greeted && (int32_t)(w->since - oldest->since) < 0))
      oldest = w;
  }
  say_peer(device, oldest->pcb, "no room for another connection: closed",
           oldest->heard == GREETING ? ", waiting longest" : ", waiting longest ungreeted");
  close_waiter(oldest);
  return oldest;
}

static err_t accepted(void *arg, struct tcp_pcb *pcb, err_t err)
{
  struct upgrade_device *device = arg;
  if (err != ERR_OK || !pcb) return ERR_VAL;
  if (!device->busy) return serve(device, pcb, sys_now(), 0);
  struct upgrade_waiter *w = place_for(device);
  w->device = device;
  w->pcb = pcb;
  w->since = sys_now();
  w->heard = 0;
  tcp_arg(pcb, w);
  tcp_recv(pcb, waiter_received);
  tcp_err(pcb, waiter_dropped);
  tcp_setprio(pcb, TCP_PRIO_MIN); /* the first a newcomer may take the place of (close_pcb) */
  say_peer(device, pcb, "upgrade from", " waits its turn");
  schedule(device);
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
