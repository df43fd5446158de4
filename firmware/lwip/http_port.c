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

static const char kNoImage[] =
    "503 Service Unavailable: no complete web image has arrived yet. Send one with "
    "webup upgrade or the window's Upgrade button, then reload.\n";
static const char kNotFound[] = "404 Not Found: the image holds no such file.\n";
static const char kNotAllowed[] = "405 Method Not Allowed: only GET and HEAD read the image.\n";
static const char kBadRequest[] = "400 Bad Request\n";
static const char kTooLarge[] = "413 Content Too Large: the pages are only read.\n";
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

/* type NULL: a 304, which has no type, and says the length of the body it does not send. */
static void answer(struct exchange *x, int status, const char *reason, const char *type,
                   const uint8_t *body, uint32_t size, int with_body, const char *extra,
                   int from_slot)
{
  char head[ANSWER_HEAD];
  const int n = snprintf(head, sizeof head,
                         "HTTP/1.1 %d %s\r\n%s%s%sContent-Length: %u\r\n"
                         "Cache-Control: no-cache\r\n%s%s\r\n",
                         status, reason, type ? "Content-Type: " : "", type ? type : "",
                         type ? "\r\n" : "", (unsigned)size, extra,
                         x->close_after ? "Connection: close\r\n"
                         : x->http10    ? "Connection: keep-alive\r\n"
                                        : "");
  tcp_write(x->pcb, head, (uint16_t)n, TCP_WRITE_FLAG_COPY);
  x->body = body;
  x->left = with_body ? size : 0;
  x->from_slot = (uint8_t)from_slot;
  x->slot = x->site->flash->active;
  x->generation = x->site->flash->generation[x->slot];
}

static void answer_text(struct exchange *x, int status, const char *reason, const char *text,
                        int with_body, const char *extra)
{
  answer(x, status, reason, "text/plain; charset=utf-8", (const uint8_t *)text,
         (uint32_t)strlen(text), with_body, extra, 0);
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
    answer_text(x, 400, "Bad Request", kBadRequest, 1, "");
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

  const size_t method_length = (size_t)(sp1 - head);
  const int get = method_length == 3 && memcmp(head, "GET", 3) == 0;
  const int head_only = method_length == 4 && memcmp(head, "HEAD", 4) == 0;
  if (has_body) { /* a body we would have to read past to find the next request */
    x->close_after = 1;
    answer_text(x, 413, "Content Too Large", kTooLarge, !head_only, "");
    return;
  }
  if (!get && !head_only) {
    answer_text(x, 405, "Method Not Allowed", kNotAllowed, 1, "Allow: GET, HEAD\r\n");
    return;
  }
  const uint8_t *image;
  uint32_t length;
  if (!flash_image(x->site->flash, &image, &length)) {
    answer_text(x, 503, "Service Unavailable", kNoImage, get, "");
    return;
  }
  size_t target_length = (size_t)(sp2 - sp1 - 1);
  const char *target = origin_form(sp1 + 1, &target_length);
  char path[HEAD_ROOM];
  size_t path_length;
  /* Only a manifest checked against the files tags them: by the upgrade port before it
   * switched, or at start. */
  struct webimg_manifest manifest;
  const int tagged = x->site->flash->tagged && webimg_manifest_find(image, length, &manifest) == 1;
  struct webimg_answer found = {404, {NULL, 0, NULL, 0, 0}, NULL, NULL, NULL, NULL, NULL};
  if (webimg_path(target, target_length, path, &path_length) == WEBIMG_PATH_OK)
    webimg_answer_path(image, length, tagged ? &manifest : NULL, path, path_length, &accept, &match,
                       &found);
  /* The headers the rule adds: the coding of a file sent in its gzip form, Vary wherever
   * Accept-Encoding decided, and the ETag of a file the manifest lists. Cache-Control: no-cache
   * goes on every answer here, the rule's among them. */
  char extra[160];
  int n = 0;
  extra[0] = '\0';
  if (found.encoding) n = snprintf(extra, sizeof extra, "Content-Encoding: %s\r\n", found.encoding);
  if (found.etag)
    n += snprintf(extra + n, sizeof extra - (size_t)n, "ETag: \"%.*s\"\r\n",
                  (int)WEBIMG_ETAG_DIGITS, (const char *)found.etag);
  if (found.vary) snprintf(extra + n, sizeof extra - (size_t)n, "Vary: %s\r\n", found.vary);
  if (found.status == 404)
    answer_text(x, 404, "Not Found", kNotFound, get, "");
  else if (found.status == 406)
    answer_text(x, 406, "Not Acceptable", WEBIMG_ANSWER_GZIP_ONLY, get, extra);
  else if (found.status == 304)
    answer(x, 304, "Not Modified", NULL, found.file.data, found.file.size, 0, extra, 1);
  else
    answer(x, 200, "OK", found.type, found.file.data, found.file.size, get, extra, 1);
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
        answer_text(x, 431, "Request Header Fields Too Large", kHeadTooLarge, 1, "");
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
