/*
 * Keeps the upgrade port's line in caller-owned arrays: places hold waiting, greeted or served
 * clients with an arrival ticket, and pause entries hold each refused address's backoff. An
 * arrival takes a free place, or pushes out the oldest ungreeted client past its grace;
 * webimg_queue_next serves greeted clients before ungreeted ones, each in ticket order. Times and
 * tickets are compared by unsigned or signed differences, so both survive wrapping round.
 * webimg_queue_ended frees the served place and grows or clears its address's pause, which arrive,
 * expired and next all consult.
 */
#include "webimg_queue.h"

#include <string.h>

static uint32_t gone(uint32_t now, uint32_t since)
{
  /* With since 4294967000 and now 200, the result is 496. */
  return now - since; /* right across the time wrapping round */
}

static int same_peer(const struct webimg_queue_peer *a, const uint8_t *peer, size_t length)
{
  /* Lengths are compared first, so memcmp never reads past the stored address. */
  return a->length == length && memcmp(a->bytes, peer, length) == 0;
}

static struct webimg_queue_pause *pause_of(const struct webimg_queue *q, const uint8_t *peer,
                                           size_t length)
{
  /* An entry of length 0 is free and skipped, even when its bytes still match. */
  for (uint32_t i = 0; i < q->pause_count; ++i)
    if (q->pauses[i].length && same_peer(&q->pauses[i].peer, peer, length)) return &q->pauses[i];
  return NULL;
}

void webimg_queue_init(struct webimg_queue *q, struct webimg_queue_place *places,
                       uint32_t place_count, struct webimg_queue_pause *pauses,
                       uint32_t pause_count)
{
  /* Static values are zero-initialised: copying them clears every field, leaving state FREE and
     pause length 0. */
  static const struct webimg_queue_place free_place_value;
  static const struct webimg_queue_pause free_pause_value;
  for (uint32_t i = 0; i < place_count; ++i) places[i] = free_place_value;
  for (uint32_t i = 0; i < pause_count; ++i) pauses[i] = free_pause_value;
  q->tickets = 0;
  q->places = places;
  q->place_count = place_count;
  q->pauses = pauses;
  q->pause_count = pause_count;
  q->greeting_ms = WEBIMG_RX_GREETING_MS;
  q->frame_ms = WEBIMG_RX_FRAME_MS;
  q->yield_ms = WEBIMG_RX_YIELD_MS;
  q->share_ms = WEBIMG_QUEUE_SHARE_MS;
  q->grace_ms = WEBIMG_QUEUE_SHARE_MS;
}

uint32_t webimg_queue_paused(const struct webimg_queue *q, const uint8_t *peer, size_t length,
                             uint32_t now)
{
  const struct webimg_queue_pause *p = pause_of(q, peer, length);
  if (!p) return 0;
  /* With until 5000 and length 2000: at now 4000, left is 1000; at 6000 the difference wraps far
     above 2000, giving 0. */
  const uint32_t left = p->until - now;
  return left <= p->length ? left : 0; /* past the end, the difference wraps round */
}

static int paused_place(const struct webimg_queue *q, const struct webimg_queue_place *w,
                        uint32_t now)
{
  return webimg_queue_paused(q, w->peer.bytes, w->peer.length, now) != 0;
}

/* The waiting place in `state` that came first, or NONE. */
static uint32_t first_in(const struct webimg_queue *q, uint8_t state)
{
  uint32_t first = WEBIMG_QUEUE_NONE;
  /* The signed difference orders tickets across wrapping: ticket 2 comes after 4294967295, since
     their difference is 3. */
  for (uint32_t i = 0; i < q->place_count; ++i)
    if (q->places[i].state == state &&
        (first == WEBIMG_QUEUE_NONE ||
         (int32_t)(q->places[i].ticket - q->places[first].ticket) < 0))
      first = i;
  return first;
}

static uint32_t free_place(const struct webimg_queue *q)
{
  for (uint32_t i = 0; i < q->place_count; ++i)
    if (q->places[i].state == WEBIMG_PLACE_FREE) return i;
  return WEBIMG_QUEUE_NONE;
}

/* The one waiting longest that has not greeted, when it has had its grace; else NONE. */
static uint32_t to_push_out(const struct webimg_queue *q, uint32_t now)
{
  const uint32_t first = first_in(q, WEBIMG_PLACE_WAITING);
  /* Grace runs from arrival; only WAITING places qualify, so a greeted or served client is never
     pushed out. */
  if (first == WEBIMG_QUEUE_NONE || gone(now, q->places[first].since) < q->grace_ms)
    return WEBIMG_QUEUE_NONE;
  return first;
}

int webimg_queue_room(const struct webimg_queue *q, uint32_t now)
{
  return free_place(q) != WEBIMG_QUEUE_NONE || to_push_out(q, now) != WEBIMG_QUEUE_NONE;
}

enum webimg_queue_arrival webimg_queue_arrive(struct webimg_queue *q, const uint8_t *peer,
                                              size_t length, uint32_t now, uint32_t *place,
                                              uint32_t *pushed_out)
{
  *place = WEBIMG_QUEUE_NONE;
  *pushed_out = WEBIMG_QUEUE_NONE;
  /* Longer addresses are cut to 16 bytes, and the pause lookup uses the cut length. */
  if (length > WEBIMG_QUEUE_PEER_SIZE) length = WEBIMG_QUEUE_PEER_SIZE;
  if (webimg_queue_paused(q, peer, length, now)) return WEBIMG_QUEUE_PAUSED;
  uint32_t at = free_place(q);
  /* Pushing out is tried only when no place is free. */
  if (at == WEBIMG_QUEUE_NONE) {
    at = to_push_out(q, now);
    if (at == WEBIMG_QUEUE_NONE) return WEBIMG_QUEUE_FULL;
    *pushed_out = at;
  }
  struct webimg_queue_place *w = &q->places[at];
  memcpy(w->peer.bytes, peer, length);
  w->peer.length = (uint8_t)length;
  w->since = now;
  /* Tickets count up and wrap; first_in and next compare them by signed difference. */
  w->ticket = q->tickets++;
  w->state = WEBIMG_PLACE_WAITING;
  *place = at;
  return WEBIMG_QUEUE_PLACED;
}

void webimg_queue_greeted(struct webimg_queue *q, uint32_t place)
{
  /* Only a waiting place becomes greeted; a late call never demotes a served one. */
  if (place < q->place_count && q->places[place].state == WEBIMG_PLACE_WAITING)
    q->places[place].state = WEBIMG_PLACE_GREETED;
}

void webimg_queue_left(struct webimg_queue *q, uint32_t place)
{
  /* Frees the place whatever its state, served included. */
  if (place < q->place_count) q->places[place].state = WEBIMG_PLACE_FREE;
}

uint32_t webimg_queue_expired(struct webimg_queue *q, uint32_t now)
{
  for (uint32_t i = 0; i < q->place_count; ++i) {
    const struct webimg_queue_place *w = &q->places[i];
    /* One index per call and nothing changes here: without webimg_queue_left, the next call
       returns the same index. */
    if (w->state == WEBIMG_PLACE_WAITING && gone(now, w->since) >= q->greeting_ms) return i;
    /* A pause closes greeted clients as well as waiting ones. */
    if ((w->state == WEBIMG_PLACE_WAITING || w->state == WEBIMG_PLACE_GREETED) &&
        paused_place(q, w, now))
      return i;
  }
  return WEBIMG_QUEUE_NONE;
}

uint32_t webimg_queue_next(struct webimg_queue *q, uint32_t now)
{
  /* A served place means a transfer runs, so no one is picked. */
  for (uint32_t i = 0; i < q->place_count; ++i)
    if (q->places[i].state == WEBIMG_PLACE_SERVED) return WEBIMG_QUEUE_NONE;
  uint32_t next = WEBIMG_QUEUE_NONE;
  for (uint32_t i = 0; i < q->place_count; ++i) {
    const struct webimg_queue_place *w = &q->places[i];
    if ((w->state != WEBIMG_PLACE_WAITING && w->state != WEBIMG_PLACE_GREETED) ||
        paused_place(q, w, now))
      continue;
    if (next == WEBIMG_QUEUE_NONE) {
      next = i;
      continue;
    }
    const struct webimg_queue_place *n = &q->places[next];
    const int greeted = w->state == WEBIMG_PLACE_GREETED,
              next_greeted = n->state == WEBIMG_PLACE_GREETED;
    /* Greeted beats ungreeted whatever the tickets: greeted ticket 7 is chosen over waiting ticket
       3. */
    if (greeted > next_greeted || (greeted == next_greeted && (int32_t)(w->ticket - n->ticket) < 0))
      next = i;
  }
  if (next != WEBIMG_QUEUE_NONE) q->places[next].state = WEBIMG_PLACE_SERVED;
  return next;
}

uint32_t webimg_queue_due(const struct webimg_queue *q, uint32_t now)
{
  uint32_t due = UINT32_MAX;
  for (uint32_t i = 0; i < q->place_count; ++i) {
    const struct webimg_queue_place *w = &q->places[i];
    if (w->state != WEBIMG_PLACE_WAITING) continue;
    const uint32_t waited = gone(now, w->since);
    /* With grace 100 and greeting 3000: waited 50 gives 50, waited 500 gives 2500. */
    const uint32_t until = waited < q->grace_ms ? q->grace_ms : q->greeting_ms;
    const uint32_t left = waited >= until ? 0 : until - waited;
    if (left < due) due = left;
  }
  return due;
}

int webimg_queue_greeted_waiting(const struct webimg_queue *q)
{
  return first_in(q, WEBIMG_PLACE_GREETED) != WEBIMG_QUEUE_NONE;
}

uint32_t webimg_queue_limit(const struct webimg_queue *q, enum webimg_queue_stage stage)
{
  const int yielding = webimg_queue_greeted_waiting(q);
  const uint32_t own = stage == WEBIMG_QUEUE_GREETING ? q->greeting_ms : q->frame_ms;
  const uint32_t short_time = stage == WEBIMG_QUEUE_FIRST_BLOCK ? q->share_ms : q->yield_ms;
  /* With a greeted client waiting, FIRST_BLOCK gets min(6000, 100) = 100 and GREETING min(3000,
     500) = 500; with none, each stage keeps its own time. */
  return yielding && short_time < own ? short_time : own;
}

uint32_t webimg_queue_ended(struct webimg_queue *q, uint32_t place, uint32_t now,
                            enum webimg_queue_end how)
{
  if (place >= q->place_count) return 0;
  struct webimg_queue_place *w = &q->places[place];
  /* The place is freed first; its peer bytes stay for the pause lookup below. */
  w->state = WEBIMG_PLACE_FREE;
  struct webimg_queue_pause *p = pause_of(q, w->peer.bytes, w->peer.length);
  /* A length of 0 frees the entry. */
  if (how == WEBIMG_QUEUE_COMPLETE && p) p->length = 0; /* the run of refusals is over */
  /* UNSPENT, or no pause entries, leaves every pause as it was. */
  if (how != WEBIMG_QUEUE_SPENT || q->pause_count == 0) return 0;
  if (!p) { /* a free entry, else the one whose pause ended first */
    p = &q->pauses[0];
    /* The loop stops at the first free entry; otherwise it keeps the entry whose until lies
       earliest relative to now. */
    for (uint32_t i = 0; i < q->pause_count && p->length; ++i)
      if (!q->pauses[i].length || (int32_t)(q->pauses[i].until - now) < (int32_t)(p->until - now))
        p = &q->pauses[i];
    p->peer = w->peer;
    /* A reused entry starts over, so the new address gets 1000. */
    p->length = 0;
  }
  /* Pauses run 1000, 2000, 4000, 8000, 16000, 32000, then 60000 and stay there, since 32000 is at
     least 30000. */
  p->length = p->length == 0                                 ? WEBIMG_QUEUE_PAUSE_FIRST_MS
              : p->length >= WEBIMG_QUEUE_PAUSE_MOST_MS / 2u ? WEBIMG_QUEUE_PAUSE_MOST_MS
                                                             : 2u * p->length;
  p->until = now + p->length;
  return p->length;
}
