#include "http_port.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lwip/tcp.h"
#include "lwip/timeouts.h"
#include "webimg/webimg_answer.h"
#include "webimg/webimg_path.h"

/* A request head longer than this is refused: real ones are a few hundred bytes. */
#define HEAD_ROOM 2048u
/* The longest head: a 200 of a gzip form with its ETag, on an HTTP/1.0 connection kept. */
#define ANSWER_HEAD 384u
/* Keep-alive connections close after 30 s without a request: 15 polls of 2 s. */
#define IDLE_POLLS 15u
/* After our FIN, the client's rest is read for 4 s at most. */
#define DRAIN_POLLS 2u

struct exchange {
  struct http_site *site;
  struct tcp_pcb *pcb;
  char in[HEAD_ROOM];
  unsigned in_length;
  /* The body being sent: bytes of a slot, which a new transfer may start to overwrite. */
  const uint8_t *body;
  uint32_t left;
  uint8_t slot;
  unsigned generation;
  uint8_t from_slot; /* the body is a file of the image, not a text of ours */
  uint8_t close_after;
  uint8_t http10;      /* an HTTP/1.0 client, which must hear that the connection stays */
  uint8_t lost_input;  /* bytes of a request that did not fit: its head can never be read */
  uint8_t peer_closed; /* the client will send no more */
  uint8_t draining;    /* our side is closed: what still comes is dropped */
  uint8_t idle_polls;
  uint8_t head_running; /* the head's deadline runs: a request has begun and is not whole */
};

static void head_late(void *arg);

/* What HTTP itself refuses, before there is a request to answer; the kit answers the rest. */
static const char kBadRequest[] = "400 Bad Request\n";
static const char kHeadTooLarge[] = "431 Request Header Fields Too Large\n";

static void release(struct exchange *x)
{
  sys_untimeout(head_late, x);
  if (x->pcb) {
    tcp_arg(x->pcb, NULL);
    tcp_recv(x->pcb, NULL);
    tcp_sent(x->pcb, NULL);
    tcp_err(x->pcb, NULL);
    tcp_poll(x->pcb, NULL, 0);
  }
  free(x);
}

static err_t hang_up(struct exchange *x)
{
  struct tcp_pcb *pcb = x->pcb;
  release(x);
  if (tcp_close(pcb) == ERR_OK) return ERR_OK;
  tcp_abort(pcb);
  return ERR_ABRT;
}

/* Ends the connection from our side once the last answer is queued: our FIN goes after it, and
 * what the client still sends is read and dropped until its own FIN, or for a few seconds. A
 * close that left its bytes unread would answer them with a reset, and a reset makes the
 * client's system throw away the answer it has not read yet (a 431 or a 413 above all). */
static err_t finish(struct exchange *x)
{
  if (x->peer_closed || tcp_shutdown(x->pcb, 0, 1) != ERR_OK) return hang_up(x);
  x->draining = 1;
  x->idle_polls = 0;
  return ERR_OK;
}

static int has_token(const char *value, size_t length, const char *token)
{
  const size_t n = strlen(token);
  for (size_t i = 0; i + n <= length; ++i) {
    size_t k = 0;
    while (k < n && (value[i + k] | 0x20) == token[k]) ++k;
    if (k == n) return 1;
  }
  return 0;
}

/* The header's value when the line names it (case does not matter), else NULL. */
static const char *header_value(const char *line, size_t length, const char *name,
                                size_t *value_length)
{
  const size_t n = strlen(name);
  if (length <= n || line[n] != ':') return NULL;
  for (size_t i = 0; i < n; ++i)
    if ((line[i] | 0x20) != name[i]) return NULL;
  size_t at = n + 1;
  while (at < length && (line[at] == ' ' || line[at] == '\t')) ++at;
  *value_length = length - at;
  return line + at;
}

/* The path of an absolute-form target ("http://host/a"), which a server must take too; any
 * other target as it is. */
static const char *origin_form(const char *target, size_t *length)
{
  if (*length > 0 && target[0] != '/') {
    for (size_t i = 0; i + 3 <= *length; ++i)
      if (memcmp(target + i, "://", 3) == 0) {
        const char *end = target + *length, *scheme = target + i + 3;
        const char *slash = memchr(scheme, '/', (size_t)(end - scheme));
        if (!slash) {
          *length = 1;
          return "/";
        }
        *length = (size_t)(end - slash);
        return slash;
      }
  }
  return target;
}

/* Sends as much of the body as lwIP has room for; the rest goes from the sent callback. */
static err_t send_body(struct exchange *x)
{
  if (x->left && x->from_slot && x->site->flash->generation[x->slot] != x->generation) {
    /* A transfer has begun to overwrite the slot under this answer: cut it off rather than
     * send a page that is half one image and half another. */
    struct tcp_pcb *pcb = x->pcb;
    release(x);
    tcp_abort(pcb);
    return ERR_ABRT;
  }
  while (x->left) {
    const uint32_t room = tcp_sndbuf(x->pcb);
    if (room == 0) break;
    const uint16_t chunk = (uint16_t)(x->left < room ? x->left : room);
    if (tcp_write(x->pcb, x->body, chunk, TCP_WRITE_FLAG_COPY) != ERR_OK) break;
    x->body += chunk;
    x->left -= chunk;
  }
  tcp_output(x->pcb);
  return ERR_OK;
}

/* The status line and the header lines of the kit's answer, copied as they are, then the
 * connection's own; the body goes from send_body(). */
static void answer(struct exchange *x, const struct webimg_answer *a, int from_slot)
{
  char head[ANSWER_HEAD];
  int n = snprintf(head, sizeof head, "HTTP/1.1 %d %s\r\n", a->status, a->reason);
  for (unsigned k = 0; k < a->headers && n > 0 && (size_t)n < sizeof head; ++k)
    n += snprintf(head + n, sizeof head - (size_t)n, "%s: %.*s\r\n", a->header[k].name,
                  (int)a->header[k].length, a->header[k].value);
  if (n > 0 && (size_t)n < sizeof head)
    n += snprintf(head + n, sizeof head - (size_t)n, "%s\r\n",
                  x->close_after ? "Connection: close\r\n"
                  : x->http10    ? "Connection: keep-alive\r\n"
                                 : "");
  if (n < 0 || (size_t)n >= sizeof head) n = 0; /* cannot happen: ANSWER_HEAD holds the longest */
  tcp_write(x->pcb, head, (uint16_t)n, TCP_WRITE_FLAG_COPY);
  x->body = a->body;
  x->left = a->send_body ? a->body_length : 0;
  x->from_slot = (uint8_t)from_slot;
  x->slot = x->site->flash->active;
  x->generation = x->site->flash->generation[x->slot];
}

/* An answer of HTTP's own, outside the kit's rule. */
static void answer_text(struct exchange *x, int status, const char *reason, const char *text)
{
  char head[ANSWER_HEAD];
  const int n = snprintf(head, sizeof head,
                         "HTTP/1.1 %d %s\r\nContent-Type: text/plain; charset=utf-8\r\n"
                         "Content-Length: %u\r\nCache-Control: no-cache\r\n"
                         "Connection: close\r\n\r\n",
                         status, reason, (unsigned)strlen(text));
  tcp_write(x->pcb, head, (uint16_t)n, TCP_WRITE_FLAG_COPY);
  x->body = (const uint8_t *)text;
  x->left = (uint32_t)strlen(text);
  x->from_slot = 0;
}

/* Answers the request whose head ends at `end` (the blank line included). */
static void respond(struct exchange *x, unsigned end)
{
  const char *head = x->in;
  const char *line_end = memchr(head, '\n', end);
  const size_t line_length = (size_t)(line_end - head) - (line_end > head && line_end[-1] == '\r');
  const char *sp1 = memchr(head, ' ', line_length);
  const char *sp2 = sp1 ? memchr(sp1 + 1, ' ', line_length - (size_t)(sp1 + 1 - head)) : NULL;
  if (!sp1 || !sp2 || head + line_length - sp2 != 9 || memcmp(sp2 + 1, "HTTP/1.", 7) != 0) {
    x->close_after = 1;
    x->http10 = 0;
    answer_text(x, 400, "Bad Request", kBadRequest);
    return;
  }
  const int http10 = sp2[8] == '0';
  x->http10 = (uint8_t)http10;
  int keep_alive = 0, close = 0, has_body = 0;
  struct webimg_accept accept = {0, 0, 0, 0};
  struct webimg_match match; /* views of the lines in x->in, which stays until the answer */
  memset(&match, 0, sizeof match);
  for (const char *line = line_end + 1; line < head + end;) {
    const char *next = memchr(line, '\n', (size_t)(head + end - line));
    size_t length = (size_t)(next - line);
    if (length && line[length - 1] == '\r') --length;
    size_t value_length = 0;
    const char *value;
    if ((value = header_value(line, length, "connection", &value_length))) {
      close |= has_token(value, value_length, "close");
      keep_alive |= has_token(value, value_length, "keep-alive");
    } else if ((value = header_value(line, length, "content-length", &value_length))) {
      has_body |= !(value_length == 1 && value[0] == '0');
    } else if (header_value(line, length, "transfer-encoding", &value_length)) {
      has_body = 1;
    } else if ((value = header_value(line, length, "accept-encoding", &value_length))) {
      webimg_accept_line(&accept, value, value_length);
    } else if ((value = header_value(line, length, "if-none-match", &value_length))) {
      webimg_match_line(&match, value, value_length);
    }
    line = next + 1;
  }
  x->close_after = (uint8_t)(close || (http10 && !keep_alive) || x->peer_closed);

  /* A body we would have to read past to find the next request: refused, and the connection
   * closed after the answer. */
  x->close_after |= (uint8_t)has_body;
  const uint8_t *image = NULL;
  uint32_t length = 0;
  const int has_image = flash_image(x->site->flash, &image, &length);
  size_t target_length = (size_t)(sp2 - sp1 - 1);
  const char *target = origin_form(sp1 + 1, &target_length);
  char path[HEAD_ROOM];
  size_t path_length = 0;
  const int path_ok = webimg_path(target, target_length, path, &path_length) == WEBIMG_PATH_OK;
  /* Only a manifest checked against the files tags them: by the upgrade port before it
   * switched, or at start. */
  struct webimg_manifest manifest;
  const int tagged =
      has_image && x->site->flash->tagged && webimg_manifest_find(image, length, &manifest) == 1;
  const struct webimg_request request = {head,
                                         (size_t)(sp1 - head),
                                         path_ok ? path : NULL,
                                         path_length,
                                         &accept,
                                         &match,
                                         (uint8_t)has_body,
                                         0};
  struct webimg_answer found;
  webimg_answer_request(has_image ? image : NULL, length, tagged ? &manifest : NULL, &request,
                        &found);
  answer(x, &found, found.body == found.file.data && found.file.data != NULL);
}

/* Answers every whole request that has come, one at a time: the next only once the body of
 * the one before is all queued. */
static err_t serve(struct exchange *x)
{
  if (x->draining) return ERR_OK;
  while (x->left == 0) {
    if (x->close_after) return finish(x);
    /* An answer's head goes out whole or not at all: wait for room rather than lose it. */
    if (tcp_sndbuf(x->pcb) < ANSWER_HEAD || tcp_sndqueuelen(x->pcb) + 4 > TCP_SND_QUEUELEN)
      return ERR_OK;
    unsigned end = 0;
    for (unsigned i = 0; i + 1 < x->in_length && !end; ++i)
      if (x->in[i] == '\n' &&
          (x->in[i + 1] == '\n' ||
           (x->in[i + 1] == '\r' && i + 2 < x->in_length && x->in[i + 2] == '\n')))
        end = i + (x->in[i + 1] == '\n' ? 2 : 3);
    if (!end) {
      /* A head that fills the room, or lost bytes of one, can never be answered. */
      if (x->in_length == HEAD_ROOM || x->lost_input) {
        x->close_after = 1;
        sys_untimeout(head_late, x);
        x->head_running = 0;
        answer_text(x, 431, "Request Header Fields Too Large", kHeadTooLarge);
        x->in_length = 0;
      } else if (x->peer_closed) {
        return hang_up(x); /* every whole request is answered; the client sends no more */
      } else {
        if (x->in_length && !x->head_running) { /* the first bytes of a head */
          x->head_running = 1;
          sys_timeout(HTTP_HEAD_MS, head_late, x);
        }
        return ERR_OK;
      }
    } else {
      if (x->head_running) sys_untimeout(head_late, x);
      x->head_running = 0;
      respond(x, end);
      memmove(x->in, x->in + end, x->in_length - end);
      x->in_length -= end;
    }
    if (send_body(x) == ERR_ABRT) return ERR_ABRT;
  }
  return ERR_OK;
}

static err_t received(void *arg, struct tcp_pcb *pcb, struct pbuf *p, err_t err)
{
  struct exchange *x = arg;
  (void)err;
  if (!x) {
    if (p) pbuf_free(p);
    return ERR_OK;
  }
  x->idle_polls = 0;
  if (x->draining) {
    if (!p) return hang_up(x);
    tcp_recved(pcb, p->tot_len);
    pbuf_free(p);
    return ERR_OK;
  }
  if (!p) { /* the client has closed its side: what it asked for is still answered */
    x->peer_closed = 1;
    return serve(x);
  }
  const unsigned room = HEAD_ROOM - x->in_length;
  /* While an answer is going out its requests wait in lwIP, which hands them over again once
   * the answer has left room; otherwise the room fills, and a head too long for it is refused. */
  if (p->tot_len > room && x->left > 0) return ERR_MEM;
  const uint16_t taken = (uint16_t)(p->tot_len < room ? p->tot_len : room);
  x->lost_input |= taken < p->tot_len;
  pbuf_copy_partial(p, x->in + x->in_length, taken, 0);
  x->in_length += taken;
  tcp_recved(pcb, p->tot_len);
  pbuf_free(p);
  return serve(x);
}

/* Every 2 s; a connection that has said nothing for a while goes, so that idle browsers cannot
 * use up the device's connections. */
static err_t idle(void *arg, struct tcp_pcb *pcb)
{
  struct exchange *x = arg;
  (void)pcb;
  if (!x || x->left > 0) return ERR_OK;
  if (++x->idle_polls < (x->draining ? DRAIN_POLLS : IDLE_POLLS)) return ERR_OK;
  return hang_up(x);
}

/* The head did not come whole in time: the connection goes, as the client drips or stalls. */
static void head_late(void *arg)
{
  struct exchange *x = arg;
  x->head_running = 0;
  if (x->pcb) hang_up(x);
}

static err_t sent(void *arg, struct tcp_pcb *pcb, u16_t length)
{
  struct exchange *x = arg;
  (void)pcb;
  (void)length;
  if (!x) return ERR_OK;
  if (send_body(x) == ERR_ABRT) return ERR_ABRT;
  return serve(x);
}

static void dropped(void *arg, err_t err)
{
  struct exchange *x = arg;
  (void)err;
  if (!x) return;
  x->pcb = NULL;
  release(x);
}

static err_t accepted(void *arg, struct tcp_pcb *pcb, err_t err)
{
  struct exchange *x;
  if (err != ERR_OK || !pcb) return ERR_VAL;
  if (!(x = calloc(1, sizeof *x))) {
    tcp_abort(pcb);
    return ERR_ABRT;
  }
  x->site = arg;
  x->pcb = pcb;
  tcp_arg(pcb, x);
  tcp_recv(pcb, received);
  tcp_sent(pcb, sent);
  tcp_err(pcb, dropped);
  tcp_poll(pcb, idle, 4);
  return ERR_OK;
}

int http_port_listen(struct http_site *site, uint16_t port)
{
  struct tcp_pcb *pcb = tcp_new_ip_type(IPADDR_TYPE_ANY);
  if (!pcb || tcp_bind(pcb, IP_ANY_TYPE, port) != ERR_OK) return -1;
  struct tcp_pcb *listening = tcp_listen(pcb);
  if (!listening) return -1;
  tcp_arg(listening, site);
  tcp_accept(listening, accepted);
  return 0;
}
