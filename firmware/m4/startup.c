/* Start-up of the Cortex-M4: the vector table, the reset handler that lays out RAM for C, and
 * the handlers the device uses (SysTick, the Ethernet controller's line); any other exception
 * is a fault, said over semihosting before QEMU is told to stop. */
#include <stdint.h>
#include <string.h>

#include "board.h"
#include "semihost.h"

extern uint32_t data_load, data_start, data_end, bss_start, bss_end, stack_top;
int main(void);

void reset_handler(void);
static void fault_handler(void);

void reset_handler(void)
{
  memcpy(&data_start, &data_load, (size_t)((char *)&data_end - (char *)&data_start));
  memset(&bss_start, 0, (size_t)((char *)&bss_end - (char *)&bss_start));
  /* The FPU on, in case the compiler uses it (printf's doubles). */
  SCB_CPACR |= 0xFu << 20;
  __asm__ volatile("dsb\n isb");
  semihost_exit(main());
}

/* Says where: the program counter the exception stacked, for addr2line. */
__attribute__((used)) static void fault_at(const uint32_t *frame)
{
  static const char digits[] = "0123456789abcdef";
  char text[] = "the device stopped: a fault (a bad address, a bad instruction) at 0x00000000\n";
  char *at = text + sizeof text - 10;
  for (int shift = 28; shift >= 0; shift -= 4) *at++ = digits[(frame[6] >> shift) & 0xFu];
  semihost_write(text);
  semihost_exit(70);
}

__attribute__((naked)) static void fault_handler(void)
{
  __asm__ volatile("tst lr, #4\n ite eq\n mrseq r0, msp\n mrsne r0, psp\n b fault_at");
}

/* 16 system vectors, then the board's 32 interrupt lines (the Ethernet controller on 13). */
typedef void (*vector)(void);
__attribute__((section(".vectors"), used)) static const vector vectors[16 + 32] = {
    [0] = (vector)(uintptr_t)&stack_top,
    [1] = reset_handler,
    [2] = fault_handler,  /* NMI */
    [3] = fault_handler,  /* HardFault */
    [4] = fault_handler,  /* MemManage */
    [5] = fault_handler,  /* BusFault */
    [6] = fault_handler,  /* UsageFault */
    [11] = fault_handler, /* SVCall */
    [14] = fault_handler, /* PendSV */
    [15] = systick_handler,
    [16 + ETHERNET_IRQ] = ethernet_handler,
};
