#ifndef LINK_FAULTS_H
#define LINK_FAULTS_H

/* What a bad link does to each Ethernet frame, each way on its own: drop it, send it twice, or
 * hold it back, so that lwIP's TCP (and the client's) must recover. Shares are in millionths;
 * the draws come from a seeded generator, so a run can be repeated. */

#include <stdint.h>

struct link_faults {
  uint32_t loss, duplicate, late; /* shares of frames, in millionths */
  uint32_t late_ms;               /* how long a late frame is held */
  uint32_t random;                /* the generator's state; never 0 */
};

struct link_fate {
  uint8_t copies;  /* 0: dropped; 1; or 2: duplicated */
  uint8_t late[2]; /* per copy: held back late_ms */
};

struct link_fate link_faults_draw(struct link_faults *faults);

#endif
