/* The device has no heap. What the services ask calloc for (a transfer, a web connection) and
 * the few bytes newlib's number printing asks for come from fixed pools of blocks, sized at
 * build time; a request that finds no free block gets NULL, which the services answer by
 * closing the connection. newlib's own allocator, and _sbrk with it, is never linked. */
#include "pool.h"

#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

struct pool {
  uint32_t size, count;
  uint8_t *blocks;
  uint8_t *used;
};

/* Sizes: newlib's bigints for a printed number; a transfer (the receiver and its 512-byte
 * frame); a web connection (its 2 KiB request buffer). */
#define ALIGNED __attribute__((aligned(8)))
static ALIGNED uint8_t small[32][64], middle[2][1024], large[POOL_CONNECTIONS][2304];
static uint8_t small_used[32], middle_used[2], large_used[POOL_CONNECTIONS];
static struct pool pools[] = {
    {64, 32, &small[0][0], small_used},
    {1024, 2, &middle[0][0], middle_used},
    {2304, POOL_CONNECTIONS, &large[0][0], large_used},
};
static uint32_t refused;

static void *take(size_t size)
{
  for (size_t p = 0; p < sizeof pools / sizeof pools[0]; ++p) {
    if (size > pools[p].size) continue;
    for (uint32_t i = 0; i < pools[p].count; ++i)
      if (!pools[p].used[i]) {
        pools[p].used[i] = 1;
        uint8_t *block = pools[p].blocks + (size_t)i * pools[p].size;
        memset(block, 0, pools[p].size);
        return block;
      }
  }
  ++refused;
  errno = ENOMEM;
  return NULL;
}

static void give(void *pointer)
{
  const uint8_t *at = pointer;
  if (!at) return;
  for (size_t p = 0; p < sizeof pools / sizeof pools[0]; ++p) {
    const uint8_t *first = pools[p].blocks, *end = first + (size_t)pools[p].size * pools[p].count;
    if (at >= first && at < end) {
      pools[p].used[(size_t)(at - first) / pools[p].size] = 0;
      return;
    }
  }
}

uint32_t pool_refused(void) { return refused; }

void *malloc(size_t size) { return take(size); }
void *calloc(size_t count, size_t size)
{
  return size && count > SIZE_MAX / size ? NULL : take(count * size);
}
void free(void *pointer) { give(pointer); }
void *realloc(void *pointer, size_t size)
{
  (void)pointer;
  (void)size;
  errno = ENOMEM;
  return NULL;
}

/* newlib's own calls go through these. */
struct _reent;
void *_malloc_r(struct _reent *r, size_t size);
void *_calloc_r(struct _reent *r, size_t count, size_t size);
void _free_r(struct _reent *r, void *pointer);
void *_realloc_r(struct _reent *r, void *pointer, size_t size);
void *_malloc_r(struct _reent *r, size_t size)
{
  (void)r;
  return malloc(size);
}
void *_calloc_r(struct _reent *r, size_t count, size_t size)
{
  (void)r;
  return calloc(count, size);
}
void _free_r(struct _reent *r, void *pointer)
{
  (void)r;
  free(pointer);
}
void *_realloc_r(struct _reent *r, void *pointer, size_t size)
{
  (void)r;
  return realloc(pointer, size);
}
