#ifndef ARCH_CC_H
#define ARCH_CC_H

/* lwIP's view of the compiler and the board: newlib's headers, and diagnostics over
 * semihosting. */

#include <stdlib.h>

#define LWIP_TIMEVAL_PRIVATE 0
#include <sys/time.h>

void lwip_board_assert(const char *message, const char *file, int line);
#define LWIP_PLATFORM_DIAG(x) \
  do {                        \
  } while (0)
#define LWIP_PLATFORM_ASSERT(x) lwip_board_assert((x), __FILE__, __LINE__)

#endif
