/*
 * Keeps the flash interface on memory-mapped PSRAM. Open reads both record copies and takes the
 * valid one with the later sequence; verify checks the active slot's image; write copies bytes
 * into a slot; activate commits a slot by writing the record copy not in force. The statics
 * current and sequence carry that choice from open to each activate, so open must come first.
 */
#include "flash_board.h"

#include <string.h>

#include "board.h"
#include "webimg/webimg_check.h"

#define RECORD_COPY 4096u
#define SLOTS_AT (64u * 1024u)
static const char kMagic[8] = {'W', 'E', 'B', 'I', 'M', 'G', 'M', '4'};

struct record {
  char magic[8];
  uint32_t sequence, active, length, check;
};

static uint32_t check_of(const struct record *r)
{
  /* FNV-1a over the fields before the check word. */
  const uint8_t *bytes = (const uint8_t *)r;
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < offsetof(struct record, check); ++i) hash = (hash ^ bytes[i]) * 16777619u;
  return hash;
}

static volatile struct record *copy(unsigned which)
{
  return (volatile struct record *)(void *)(flash_base + which * RECORD_COPY);
}

static int valid(const struct record *r, uint32_t capacity)
{
  /* A copy counts only with the tag, a matching check word, a slot of 0 or 1 and a length that
     fits one slot. */
  return memcmp(r->magic, kMagic, sizeof kMagic) == 0 && r->check == check_of(r) &&
         r->active <= 1 && r->length <= capacity;
}

static struct record read_copy(unsigned which)
{
  struct record r;
  memcpy(&r, (const void *)copy(which), sizeof r);
  return r;
}

static unsigned current; /* the copy in force */
static uint32_t sequence;

int flash_board_open(struct flash *flash)
{
  memset(flash, 0, sizeof *flash);
  flash->fd = -1;
  const uint32_t size = (uint32_t)(uintptr_t)flash_size;
  if (size < SLOTS_AT + 2u * 1024u) return -1;
  /* Two equal slots rounded down to 512 bytes: a 1 MiB region leaves 983040 bytes, so each slot
     holds 491520. */
  flash->capacity = ((size - SLOTS_AT) / 2u) & ~511u;
  flash->slot[0] = flash_base + SLOTS_AT;
  flash->slot[1] = flash_base + SLOTS_AT + flash->capacity;
  const struct record a = read_copy(0), b = read_copy(1);
  const int a_ok = valid(&a, flash->capacity), b_ok = valid(&b, flash->capacity);
  const struct record *in_force = NULL;
  /* The signed difference keeps the later copy across a wrap of the sequence: a at 0xFFFFFFFF and
     b at 1 differ by 2, so b is in force. */
  if (a_ok && b_ok)
    in_force = (int32_t)(b.sequence - a.sequence) > 0 ? &b : &a;
  else if (a_ok || b_ok)
    in_force = a_ok ? &a : &b;
  /* With no valid copy, active and length stay 0 from the memset, which main takes for an empty
     flash. */
  if (in_force) {
    current = in_force == &b;
    sequence = in_force->sequence;
    flash->active = (uint8_t)in_force->active;
    flash->length = in_force->length;
  } else {
    current = 1; /* the first switch writes copy 0 */
    sequence = 0;
  }
  return 0;
}

int flash_verify(struct flash *flash, const uint32_t *start, webimg_sha256_fn sha256)
{
  const uint8_t *image = flash->slot[flash->active];
  /* verified needs a nonzero length and webimg_check's OK; tagged also needs the manifest check,
     run without a compatible text, so it is never set without verified. */
  flash->verified =
      (uint8_t)(flash->length != 0 && webimg_check(image, flash->length, start).rule == WEBIMG_OK);
  flash->tagged = (uint8_t)(flash->verified &&
                            webimg_manifest_check(image, flash->length, NULL, sha256).verdict ==
                                WEBIMG_MANIFEST_OK);
  return flash->verified;
}

int flash_image(const struct flash *flash, const uint8_t **image, uint32_t *length)
{
  if (!flash->verified) return 0;
  *image = flash->slot[flash->active];
  *length = flash->length;
  return 1;
}

int flash_write(struct flash *flash, uint8_t slot, uint32_t offset, const uint8_t *bytes,
                uint32_t size)
{
  /* Written as size > capacity - offset so that the sum offset + size cannot overflow. */
  if (slot > 1 || offset > flash->capacity || size > flash->capacity - offset) return -1;
  if (offset == 0) ++flash->generation[slot];
  memcpy((uint8_t *)(uintptr_t)flash->slot[slot] + offset, bytes, size);
  return 0;
}

int flash_activate(struct flash *flash, uint8_t slot, uint32_t length)
{
  struct record r;
  memcpy(r.magic, kMagic, sizeof kMagic);
  r.sequence = sequence + 1u;
  r.active = slot;
  r.length = length;
  r.check = check_of(&r);
  const unsigned next = current ^ 1u;
  volatile struct record *to = copy(next);
  /* The check word last, and only once the rest is there. */
  to->check = 0;
  __asm__ volatile("dsb" ::: "memory");
  memcpy((void *)to, &r, offsetof(struct record, check));
  __asm__ volatile("dsb" ::: "memory");
  to->check = r.check;
  __asm__ volatile("dsb" ::: "memory");
  /* The in-memory state moves only once the record is complete, so the next activate again writes
     the copy not in force. */
  current = next;
  sequence = r.sequence;
  flash->active = slot;
  flash->length = length;
  flash->verified = 1; /* the receiver checked it before it said complete */
  flash->tagged = 1;
  return 0;
}

int flash_board_default(struct flash *flash, const uint8_t *image, uint32_t length)
{
  if (length == 0 || length > flash->capacity) return -1;
  if (flash_write(flash, 0, 0, image, length) != 0) return -1;
  return flash_activate(flash, 0, length);
}

void flash_close(struct flash *flash) { (void)flash; }
