#include "lan9118.h"

#include <string.h>

#include "board.h"

/* System control and status registers, offsets from the base. */
#define RX_DATA_FIFO 0x00u
#define TX_DATA_FIFO 0x20u
#define RX_STATUS_FIFO 0x40u
#define TX_STATUS_FIFO 0x48u
#define ID_REV 0x50u
#define IRQ_CFG 0x54u
#define INT_STS 0x58u
#define INT_EN 0x5Cu
#define BYTE_TEST 0x64u
#define FIFO_INT 0x68u
#define TX_CFG 0x70u
#define HW_CFG 0x74u
#define RX_FIFO_INF 0x7Cu
#define TX_FIFO_INF 0x80u
#define PMT_CTRL 0x84u
#define MAC_CSR_CMD 0xA4u
#define MAC_CSR_DATA 0xA8u

/* MAC registers, through MAC_CSR_CMD and MAC_CSR_DATA. */
#define MAC_CR 1u
#define MAC_ADDRH 2u
#define MAC_ADDRL 3u

#define IRQ_CFG_EN 0x100u
#define IRQ_CFG_POL 0x010u  /* active-high... */
#define IRQ_CFG_TYPE 0x001u /* ...push-pull: both, or the model inverts the line */
#define INT_RSFL 0x008u     /* the RX status FIFO holds more than FIFO_INT's level */
#define TX_CFG_ON 0x002u
#define HW_CFG_SRST 0x001u
#define PMT_READY 0x001u
#define CSR_BUSY 0x80000000u
#define CSR_READ 0x40000000u
#define MAC_CR_RXEN 0x004u
#define MAC_CR_TXEN 0x008u
#define MAC_CR_FDPX 0x100000u
#define TX_A_FIRST 0x2000u
#define TX_A_LAST 0x1000u
#define RX_ERROR 0x8000u

#define REG(offset) REG32(LAN9118_BASE + (offset))
/* Every wait on the controller is bounded; the model answers at once. */
#define SPINS 100000u

static struct lan9118_counts counts;

static int mac_idle(void)
{
  for (uint32_t i = 0; i < SPINS; ++i)
    if (!(REG(MAC_CSR_CMD) & CSR_BUSY)) return 1;
  return 0;
}

static uint32_t mac_read(uint32_t reg)
{
  if (!mac_idle()) return 0;
  REG(MAC_CSR_CMD) = CSR_BUSY | CSR_READ | reg;
  (void)mac_idle();
  return REG(MAC_CSR_DATA);
}

static void mac_write(uint32_t reg, uint32_t value)
{
  if (!mac_idle()) return;
  REG(MAC_CSR_DATA) = value;
  REG(MAC_CSR_CMD) = CSR_BUSY | reg;
  (void)mac_idle();
}

int lan9118_start(uint8_t mac[6])
{
  if (REG(BYTE_TEST) != 0x87654321u || (REG(ID_REV) >> 16) != 0x0118u) return -1;
  REG(HW_CFG) = HW_CFG_SRST;
  uint32_t i = 0;
  while (!(REG(PMT_CTRL) & PMT_READY) && ++i < SPINS) {
  }
  if (i == SPINS) return -1;
  const uint32_t low = mac_read(MAC_ADDRL), high = mac_read(MAC_ADDRH);
  mac[0] = (uint8_t)low;
  mac[1] = (uint8_t)(low >> 8);
  mac[2] = (uint8_t)(low >> 16);
  mac[3] = (uint8_t)(low >> 24);
  mac[4] = (uint8_t)high;
  mac[5] = (uint8_t)(high >> 8);
  /* Its own address and broadcasts only: reset left it promiscuous. */
  mac_write(MAC_CR, MAC_CR_RXEN | MAC_CR_TXEN | MAC_CR_FDPX);
  REG(TX_CFG) = TX_CFG_ON;
  REG(FIFO_INT) = 0; /* an interrupt for the first status waiting */
  REG(INT_STS) = 0xFFFFFFFFu;
  REG(INT_EN) = INT_RSFL;
  REG(IRQ_CFG) = IRQ_CFG_EN | IRQ_CFG_POL | IRQ_CFG_TYPE;
  NVIC_ISER0 = 1u << ETHERNET_IRQ;
  return 0;
}

void lan9118_acknowledge_irq(void) { REG(INT_STS) = INT_RSFL; }

uint32_t lan9118_receive(uint8_t *frame)
{
  while ((REG(RX_FIFO_INF) >> 16) & 0xFFu) {
    const uint32_t status = REG(RX_STATUS_FIFO);
    const uint32_t length = (status >> 16) & 0x3FFFu; /* with its CRC */
    const uint32_t words = (length + 3u) / 4u;
    const int keep = !(status & RX_ERROR) && length > 4u && length - 4u <= LAN9118_FRAME_MAX;
    for (uint32_t w = 0; w < words; ++w) {
      const uint32_t word = REG(RX_DATA_FIFO);
      if (keep && 4u * w < length - 4u) {
        const uint32_t n = length - 4u - 4u * w < 4u ? length - 4u - 4u * w : 4u;
        memcpy(frame + 4u * w, &word, n); /* little-endian, as the FIFO holds the bytes */
      }
    }
    if (keep) {
      ++counts.received;
      return length - 4u;
    }
    ++counts.dropped_rx;
  }
  return 0;
}

int lan9118_send(const uint8_t *frame, uint32_t length)
{
  uint32_t i = 0;
  /* TDFREE: bytes free in the TX data FIFO, for the two command words and the frame. */
  while ((REG(TX_FIFO_INF) & 0xFFFFu) < length + 8u && ++i < SPINS) lan9118_poll_sent();
  if (i == SPINS) {
    ++counts.dropped_tx;
    return -1;
  }
  REG(TX_DATA_FIFO) = TX_A_FIRST | TX_A_LAST | length;
  REG(TX_DATA_FIFO) = (length << 16) | length; /* the tag, then the packet's length */
  for (uint32_t at = 0; at < length; at += 4u) {
    uint32_t word = 0;
    memcpy(&word, frame + at, length - at < 4u ? length - at : 4u);
    REG(TX_DATA_FIFO) = word;
  }
  ++counts.sent;
  lan9118_poll_sent();
  return 0;
}

void lan9118_poll_sent(void)
{
  while ((REG(TX_FIFO_INF) >> 16) & 0xFFu)
    if (REG(TX_STATUS_FIFO) & 0x8000u) ++counts.tx_errors;
}

const struct lan9118_counts *lan9118_counts(void) { return &counts; }
