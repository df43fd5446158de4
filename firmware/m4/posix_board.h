/* What the lwIP device's services take from a POSIX system, as the board gives it: the
 * monotonic clock (clock.c, from SysTick) and lwIP's sys_now(), which a host's lwIP port
 * declares through its own headers. Included before each of their files. */
#define _POSIX_TIMERS 1
#define _POSIX_MONOTONIC_CLOCK 1
#include <time.h>

#include "lwip/sys.h"
