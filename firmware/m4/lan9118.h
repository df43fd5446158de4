#ifndef LAN9118_H
#define LAN9118_H

/* A driver for the SMSC LAN9118 as QEMU models it on mps2-an386, from the controller's register
 * map. What the model does, and this driver therefore does:
 *   - reset leaves the MAC promiscuous: the driver sets the MAC's filter to its own address and
 *     broadcasts;
 *   - the interrupt line is active-low unless IRQ_TYPE and IRQ_POL are both set: both are;
 *   - its RX status interrupt fires, its TX one does not: transmit statuses are polled;
 *   - frames that come while the RX status FIFO is full are dropped: the loop drains the FIFO
 *     every turn;
 *   - a write to a register it does not implement stops QEMU: only the registers below are
 *     touched. */

#include <stddef.h>
#include <stdint.h>

#define LAN9118_FRAME_MAX 1536u

struct lan9118_counts {
  uint32_t received, sent, dropped_rx, dropped_tx, tx_errors;
};

/* Resets the controller and starts it with its own address (QEMU's -nic mac=): 0, or -1 when
 * no LAN9118 answers at the board's address. */
int lan9118_start(uint8_t mac[6]);
/* The next frame waiting into `frame` (at most LAN9118_FRAME_MAX bytes, no CRC): its length, or
 * 0 when none waits. A frame too long or received with an error is dropped and counted. */
uint32_t lan9118_receive(uint8_t *frame);
/* Queues one frame: 0, or -1 when the TX FIFO has no room for it in time (counted). */
int lan9118_send(const uint8_t *frame, uint32_t length);
/* Takes the transmit statuses the controller has kept. */
void lan9118_poll_sent(void);
const struct lan9118_counts *lan9118_counts(void);
/* Called from the interrupt handler: clears the RX status level latch. */
void lan9118_acknowledge_irq(void);

#endif
