/* The device's time: SysTick every millisecond. Under QEMU's -icount the clock counts
 * instructions, so lwIP's timers and the kit's deadlines do not follow the host's load. */
#define _POSIX_TIMERS 1
#define _POSIX_MONOTONIC_CLOCK 1
#include <time.h>

#include "board.h"
#include "lwip/sys.h"

static volatile uint32_t ticks;
static volatile uint8_t woken;

void systick_handler(void)
{
  ++ticks;
  woken = 1;
}

void board_clock_start(void)
{
  SYST_RVR = BOARD_CLOCK_HZ / 1000u - 1u;
  SYST_CVR = 0;
  SYST_CSR = 7u; /* the processor clock, the interrupt, on */
}

uint32_t board_ms(void) { return ticks; }

/* lwIP's clock. */
u32_t sys_now(void) { return ticks; }

/* The interrupt handlers set `woken`; with interrupts masked, one that comes between the test
 * and the WFI still ends the WFI. */
void board_wake(void) { woken = 1; }

void board_wait(void)
{
  __asm__ volatile("cpsid i" ::: "memory");
  if (!woken) __asm__ volatile("dsb\n wfi" ::: "memory");
  woken = 0;
  __asm__ volatile("cpsie i" ::: "memory");
}

/* The monotonic clock newlib's callers ask for (the time the checks took), from SysTick. */
int clock_gettime(clockid_t clock, struct timespec *now)
{
  (void)clock;
  const uint32_t ms = ticks;
  now->tv_sec = (time_t)(ms / 1000u);
  now->tv_nsec = (long)(ms % 1000u) * 1000000L;
  return 0;
}
