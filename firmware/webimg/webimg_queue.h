#ifndef WEBIMG_QUEUE_H
#define WEBIMG_QUEUE_H

/* The waiting room of a device's upgrade port: who is served, who waits, who gives way, and
 * who pauses after a refusal. No I/O and no clock: the caller gives the places and the time, in
 * milliseconds from any start (a number that may wrap round), and carries out what it is told.
 *
 * One client is served at a time, as a device with two slots must; the rest wait in the caller's
 * places, read only as far as their greeting.
 *
 * In line. Clients are served in the order they came, one that has greeted before one that has
 * not said a word: a reconnect comes as a newcomer, at the end of the line, so a crowd that
 * stalls and reconnects gains nothing by it, from any address, the real client's own too. A
 * newcomer never pushes out a client that has greeted: when every place holds one, there is no
 * room (webimg_queue_room), and the newcomer waits outside, unread, in the order it came (the
 * system's listen queue, or the caller's door). It may push out the one waiting longest that
 * has not greeted, which asked for nothing yet, once that one has had grace_ms to greet: a
 * real client greets the moment it connects, and its greeting may be on its way. A waiting client
 * that has not greeted within the greeting time goes: it never got a turn, and a real client greets
 * at once.
 *
 * Giving way. While a client that has greeted waits, the one served has short times: its
 * greeting within yield_ms, block 0 within share_ms of the answer that asked for it (a real
 * client sends it at once; a staller loses its turn), and each later frame within yield_ms. With
 * no one waiting it has the receiver's own deadlines (webimg_rx.h).
 *
 * After a refusal. A transfer that ends unfinished after blocks were written spent flash: its
 * peer address takes no new transfer for a pause, from 1 s, doubled with each such ending in a
 * row, at most 60 s; a complete transfer ends the run. A client closed before its first block
 * spent nothing and earns no pause, so a crowd never pauses a real client of its address. A
 * connection from a paused address is closed before its greeting is answered, which a client
 * meets as a busy device. */

#include <stddef.h>
#include <stdint.h>

#include "webimg_rx.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A place index that names none. */
#define WEBIMG_QUEUE_NONE UINT32_MAX
/* An address as its bytes: 4 for IPv4, 16 for IPv6. */
#define WEBIMG_QUEUE_PEER_SIZE 16u
/* What the one served has for block 0 while a client that greeted waits: a real client sends
 * it the moment the answer comes; short, so that a line of stallers each given its turn lets
 * one that waited behind them in within its own answer time. */
#define WEBIMG_QUEUE_SHARE_MS (WEBIMG_RX_ANSWER_MS / 30u)
#define WEBIMG_QUEUE_PAUSE_FIRST_MS 1000u
#define WEBIMG_QUEUE_PAUSE_MOST_MS 60000u

enum webimg_queue_state {
  WEBIMG_PLACE_FREE,
  WEBIMG_PLACE_WAITING, /* connected, not greeted yet */
  WEBIMG_PLACE_GREETED, /* waiting, greeted whole */
  WEBIMG_PLACE_SERVED
};

struct webimg_queue_peer {
  uint8_t bytes[WEBIMG_QUEUE_PEER_SIZE];
  uint8_t length;
};

struct webimg_queue_place {
  struct webimg_queue_peer peer;
  uint32_t since;  /* when it came */
  uint32_t ticket; /* the order it came in */
  uint8_t state;   /* an enum webimg_queue_state */
};

/* One address's run of refusals. */
struct webimg_queue_pause {
  struct webimg_queue_peer peer;
  uint32_t until;  /* the pause ends */
  uint32_t length; /* of the last pause; 0: the entry is free */
};

/* What a stage of the one served may take. */
enum webimg_queue_stage {
  WEBIMG_QUEUE_GREETING,    /* from the connection */
  WEBIMG_QUEUE_FIRST_BLOCK, /* from the answer to the greeting */
  WEBIMG_QUEUE_BLOCK        /* from the answer that asks for it */
};

/* How the transfer of the one served ended. */
enum webimg_queue_end {
  WEBIMG_QUEUE_COMPLETE, /* the image was taken */
  WEBIMG_QUEUE_UNSPENT,  /* not complete, and no block was written */
  WEBIMG_QUEUE_SPENT     /* not complete after blocks were written: flash spent */
};

enum webimg_queue_arrival {
  WEBIMG_QUEUE_PLACED, /* in *place; *pushed_out, unless NONE, is to be closed for it */
  WEBIMG_QUEUE_FULL,   /* no room: keep it outside, or close it */
  WEBIMG_QUEUE_PAUSED  /* its address is paused: close it unanswered */
};

struct webimg_queue {
  struct webimg_queue_place *places;
  uint32_t place_count; /* the one served included */
  struct webimg_queue_pause *pauses;
  uint32_t pause_count;
  uint32_t tickets;
  /* The times, the kit's by default (webimg_queue_init); a test bench may scale them. */
  uint32_t greeting_ms, frame_ms, yield_ms, share_ms, grace_ms;
};

/* The caller's places (at least 1) and pause entries (0 for none: then nothing pauses), all
 * cleared. */
void webimg_queue_init(struct webimg_queue *q, struct webimg_queue_place *places,
                       uint32_t place_count, struct webimg_queue_pause *pauses,
                       uint32_t pause_count);
/* Whether a newcomer would get a place: a free one, or one held by a client that has had its
 * grace to greet and has not. */
int webimg_queue_room(const struct webimg_queue *q, uint32_t now);
/* A new connection from peer (length bytes, at most WEBIMG_QUEUE_PEER_SIZE). */
enum webimg_queue_arrival webimg_queue_arrive(struct webimg_queue *q, const uint8_t *peer,
                                              size_t length, uint32_t now, uint32_t *place,
                                              uint32_t *pushed_out);
/* The waiting client has sent its whole greeting. */
void webimg_queue_greeted(struct webimg_queue *q, uint32_t place);
/* A waiting client left, or the caller closed it: its place is free. */
void webimg_queue_left(struct webimg_queue *q, uint32_t place);
/* A waiting client to close now, or NONE: one that did not greet in time, or one from an
 * address paused. Call until NONE, closing each and telling webimg_queue_left. */
uint32_t webimg_queue_expired(struct webimg_queue *q, uint32_t now);
/* When no one is served: the next to serve, now marked served, or NONE. */
uint32_t webimg_queue_next(struct webimg_queue *q, uint32_t now);
/* Milliseconds until a waiting client's deadline, or its grace ends, UINT32_MAX when none
 * runs. */
uint32_t webimg_queue_due(const struct webimg_queue *q, uint32_t now);
/* Whether a client that has greeted waits: the one served then has the short times. */
int webimg_queue_greeted_waiting(const struct webimg_queue *q);
/* The time the one served has for a stage, from its start. */
uint32_t webimg_queue_limit(const struct webimg_queue *q, enum webimg_queue_stage stage);
/* The transfer of the one served ended; its place is free. The pause it starts for its
 * address, in milliseconds (say it, once), or 0. */
uint32_t webimg_queue_ended(struct webimg_queue *q, uint32_t place, uint32_t now,
                            enum webimg_queue_end how);
/* Milliseconds the peer is still paused, or 0. */
uint32_t webimg_queue_paused(const struct webimg_queue *q, const uint8_t *peer, size_t length,
                             uint32_t now);

#ifdef __cplusplus
}
#endif

#endif
