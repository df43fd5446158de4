#include "link_faults.h"

/* xorshift32: enough for fault draws, and the same on every machine for one seed. */
static uint32_t next(struct link_faults *faults)
{
  uint32_t x = faults->random;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  faults->random = x;
  return x;
}

static int happens(struct link_faults *faults, uint32_t share)
{
  return share != 0 && next(faults) % 1000000u < share;
}

struct link_fate link_faults_draw(struct link_faults *faults)
{
  struct link_fate fate = {1, {0, 0}};
  if (happens(faults, faults->loss)) {
    fate.copies = 0;
    return fate;
  }
  if (happens(faults, faults->duplicate)) fate.copies = 2;
  for (uint8_t i = 0; i < fate.copies; ++i) fate.late[i] = (uint8_t)happens(faults, faults->late);
  return fate;
}
