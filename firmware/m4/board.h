#ifndef BOARD_H
#define BOARD_H

/* What the device uses of QEMU's mps2-an386: a Cortex-M4 at 25 MHz, the LAN9118 on line 13,
 * SysTick, and the PSRAM that holds the flash. */

#include <stdint.h>

#define BOARD_CLOCK_HZ 25000000u
#define ETHERNET_IRQ 13
#define LAN9118_BASE 0x40200000u

#define REG32(address) (*(volatile uint32_t *)(address))
#define SCB_CPACR REG32(0xE000ED88u)
#define SYST_CSR REG32(0xE000E010u)
#define SYST_RVR REG32(0xE000E014u)
#define SYST_CVR REG32(0xE000E018u)
#define NVIC_ISER0 REG32(0xE000E100u)

/* The flash region, from the linker script. */
extern uint8_t flash_base[], flash_size[];

void systick_handler(void);
void ethernet_handler(void);
/* Milliseconds since start, from SysTick. */
uint32_t board_ms(void);
void board_clock_start(void);
/* Sleeps until an interrupt, unless one came since the last call. */
void board_wait(void);
/* From an interrupt handler: the loop has work. */
void board_wake(void);

#endif
