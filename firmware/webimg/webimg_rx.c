#include "webimg_rx.h"

#define FULL_FRAME (WEBIMG_HEADER_SIZE + WEBIMG_BLOCK)

enum state {
  GREETING, /* fill counts the FF bytes so far */
  BLOCKS,   /* fill counts the frame's bytes so far */
  WRITING,  /* the caller writes a block */
  WRITING_LAST,
  FINISHED, /* the last block is acknowledged: only the end of the connection may follow */
  DONE      /* complete or refused */
};

static enum webimg_rx_do refuse(struct webimg_rx *rx, enum webimg_rx_reason reason)
{
  rx->state = DONE;
  rx->reason = (uint8_t)reason;
  return WEBIMG_RX_REFUSED;
}

static enum webimg_rx_do answer(struct webimg_rx *rx, uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
  rx->answer[0] = a;
  rx->answer[1] = b;
  rx->answer[2] = c;
  rx->answer[3] = d;
  return WEBIMG_RX_SEND;
}

static uint32_t block_of(const struct webimg_rx *rx) { return rx->offset / WEBIMG_RX_BLOCK; }

void webimg_rx_init(struct webimg_rx *rx, const struct webimg_rx_config *config)
{
  /* Field by field: the payload needs no clearing, and a memset would be one more libc call. */
  rx->config = config;
  rx->admit.check.rule = WEBIMG_OK;
  rx->admit.manifest.verdict = WEBIMG_MANIFEST_OK;
  rx->verdict = WEBIMG_ADMIT_OK;
  rx->offset = 0;
  rx->length = 0;
  rx->fill = 0;
  rx->size = 0;
  rx->state = GREETING;
  rx->reason = WEBIMG_RX_NO_REASON;
  rx->slot = (uint8_t)(config->active ^ 1u);
}

/* The receiver's reason for each verdict of the admission, in the verdicts' order. */
static const uint8_t kAdmissionReasons[] = {
    WEBIMG_RX_NO_REASON,      WEBIMG_RX_BAD_IMAGE,    WEBIMG_RX_BAD_MANIFEST,
    WEBIMG_RX_BAD_HASH,       WEBIMG_RX_INCOMPATIBLE, WEBIMG_RX_UNSIGNED,
    WEBIMG_RX_MANIFEST_PLACE, WEBIMG_RX_OTHER_KEY,    WEBIMG_RX_BAD_SIGNATURE};

/* The frame held is a whole block: written first, acknowledged after. */
static enum webimg_rx_do take(struct webimg_rx *rx, int last)
{
  rx->size = (uint16_t)(rx->fill - WEBIMG_HEADER_SIZE);
  if (rx->offset > rx->config->capacity || rx->size > rx->config->capacity - rx->offset)
    return refuse(rx, WEBIMG_RX_TOO_BIG);
  rx->state = (uint8_t)(last ? WRITING_LAST : WRITING);
  if (rx->size == 0) return webimg_rx_written(rx); /* a header alone: nothing to write */
  return WEBIMG_RX_WRITE;
}

enum webimg_rx_do webimg_rx_input(struct webimg_rx *rx, const uint8_t *bytes, size_t length)
{
  size_t i;
  for (i = 0; i < length; ++i) {
    const uint8_t byte = bytes[i];
    switch (rx->state) {
    case GREETING:
      if (byte != WEBIMG_GREETING_BYTE) return refuse(rx, WEBIMG_RX_NOT_GREETING);
      if (++rx->fill < WEBIMG_GREETING_SIZE) break;
      /* A client that waits for the answer sends nothing more in the same batch. */
      if (i + 1 < length) return refuse(rx, WEBIMG_RX_UNASKED);
      rx->fill = 0;
      rx->state = BLOCKS;
      return answer(rx, WEBIMG_READY_BYTE, WEBIMG_READY_BYTE, WEBIMG_READY_BYTE, WEBIMG_READY_BYTE);
    case BLOCKS:
      if (rx->fill >= WEBIMG_HEADER_SIZE) {
        rx->payload[rx->fill - WEBIMG_HEADER_SIZE] = byte;
      } else {
        /* 00 03 and the number of the block asked for, checked as each byte comes. */
        const uint32_t block = block_of(rx);
        const uint8_t header[WEBIMG_HEADER_SIZE] = {0x00, WEBIMG_DATA_TYPE, (uint8_t)(block >> 8),
                                                    (uint8_t)block};
        if (byte != header[rx->fill]) return refuse(rx, WEBIMG_RX_WRONG_FRAME);
      }
      if (++rx->fill < FULL_FRAME) break;
      if (i + 1 < length) return refuse(rx, WEBIMG_RX_UNASKED);
      return take(rx, block_of(rx) == WEBIMG_LAST_BLOCK);
    case WRITING:
    case WRITING_LAST: return refuse(rx, WEBIMG_RX_UNASKED);
    case FINISHED: return refuse(rx, WEBIMG_RX_AFTER_LAST);
    default: return WEBIMG_RX_WAIT;
    }
  }
  return WEBIMG_RX_WAIT;
}

enum webimg_rx_do webimg_rx_quiet(struct webimg_rx *rx)
{
  /* Part of a header is not a frame yet: the client is still sending, or it has gone. */
  if (rx->state != BLOCKS || rx->fill < WEBIMG_HEADER_SIZE) return WEBIMG_RX_WAIT;
  return take(rx, 1);
}

enum webimg_rx_do webimg_rx_written(struct webimg_rx *rx)
{
  const uint32_t block = block_of(rx);
  if (rx->state == WRITING_LAST) {
    const struct webimg_rx_config *c = rx->config;
    rx->length = rx->offset + rx->size;
    if (c->take_any != WEBIMG_RX_TAKE_ANY) {
      const enum webimg_admit_verdict v =
          webimg_admit(c->slot[rx->slot], rx->length, &c->admit, &rx->admit);
      rx->verdict = (uint8_t)v;
      /* No answer to a refused image: the client's wait runs out, and it says the upgrade
       * failed. */
      if (v != WEBIMG_ADMIT_OK) return refuse(rx, (enum webimg_rx_reason)kAdmissionReasons[v]);
    }
    rx->state = FINISHED;
  } else if (rx->state == WRITING) {
    rx->state = BLOCKS;
    rx->offset += WEBIMG_RX_BLOCK;
    rx->fill = 0;
  } else {
    return WEBIMG_RX_WAIT;
  }
  return answer(rx, 0x00, WEBIMG_ACK_TYPE, (uint8_t)(block >> 8), (uint8_t)block);
}

enum webimg_rx_do webimg_rx_closed(struct webimg_rx *rx)
{
  if (rx->state == DONE) return WEBIMG_RX_WAIT;
  if (rx->state != FINISHED) return refuse(rx, WEBIMG_RX_CUT);
  rx->state = DONE;
  return WEBIMG_RX_COMPLETE;
}

enum webimg_rx_do webimg_rx_late(struct webimg_rx *rx)
{
  if (rx->state == FINISHED) return webimg_rx_closed(rx);
  if (rx->state != GREETING && rx->state != BLOCKS) return WEBIMG_RX_WAIT; /* the device's turn */
  return refuse(rx, WEBIMG_RX_LATE);
}
