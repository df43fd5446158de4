/* The device's time: the board's first CMSDK timer counting down at 25 MHz, read as a
 * free-running counter, so that a tick the host was too busy to deliver is never a millisecond
 * lost; SysTick's interrupt every millisecond only wakes the loop. Under QEMU's -icount both
 * count the board's own clock. */
#define _POSIX_TIMERS 1
#define _POSIX_MONOTONIC_CLOCK 1
#include <time.h>

#include "board.h"
#include "lwip/sys.h"

#define TIMER0_CTRL REG32(0x40000000u)
#define TIMER0_VALUE REG32(0x40000004u)
#define TIMER0_RELOAD REG32(0x40000008u)

static volatile uint8_t woken;
static uint32_t last_value;
static uint32_t ms, rest; /* milliseconds since start, and the timer's ticks past the last */

void systick_handler(void) { woken = 1; }

void board_clock_start(void)
{
  TIMER0_RELOAD = 0xFFFFFFFFu;
  TIMER0_VALUE = 0xFFFFFFFFu;
  TIMER0_CTRL = 1u; /* on, no interrupt */
  last_value = TIMER0_VALUE;
  SYST_RVR = BOARD_CLOCK_HZ / 1000u - 1u;
  SYST_CVR = 0;
  SYST_CSR = 7u; /* the processor clock, the interrupt, on */
}

/* From the loop only, which reads it every millisecond: far more often than the counter's
 * 171 s round. */
uint32_t board_ms(void)
{
  const uint32_t value = TIMER0_VALUE;
  rest += (uint32_t)(last_value - value); /* it counts down, and across its wrap */
  last_value = value;
  ms += rest / (BOARD_CLOCK_HZ / 1000u);
  rest %= BOARD_CLOCK_HZ / 1000u;
  return ms;
}

/* lwIP's clock. */
u32_t sys_now(void) { return board_ms(); }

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

/* The monotonic clock newlib's callers ask for (the time the checks took). */
int clock_gettime(clockid_t clock, struct timespec *now)
{
  (void)clock;
  const uint32_t ms = board_ms();
  now->tv_sec = (time_t)(ms / 1000u);
  now->tv_nsec = (long)(ms % 1000u) * 1000000L;
  return 0;
}
