#ifndef WEBIMG_RX_H
#define WEBIMG_RX_H

/* The device's side of an upgrade, as a state machine without I/O or a clock: the caller feeds it
 * what the connection brings and tells it what happened; it says what to do next.
 *
 * The exchange. The client greets with FF FF FF FF FF FF; the device answers AA AA AA AA, which
 * asks for block 0. Each block comes as 00 03, its number (16 bits, high byte first), then up to
 * 512 bytes of the image; the device writes it and answers 00 04 and the number, which asks for
 * the next. Frames carry no length: a full one (516 bytes) is taken the moment it is all there,
 * a shorter one only when the line has been quiet for a while, since it could be the front of a
 * full frame cut by TCP; such a frame, or block 65535, is the last. The caller keeps the time and
 * calls webimg_rx_quiet() once no byte has come for that pause (the emulator waits 25 ms).
 *
 * Deadlines. The client waits WEBIMG_RX_ANSWER_MS for each answer and then gives up, so the
 * device gives it a time for its greeting, from the connection, and for each frame, from the
 * answer that asks for it (the macros below). A byte that comes does not move a deadline: one
 * that did would let a client that sends a byte now and then hold the device for good. While a
 * block is written it is the device's turn, and no deadline runs. The caller keeps the time and
 * calls webimg_rx_late() when the one running has passed; a frame not whole by then (a short
 * one is whole only after its pause) ends the transfer.
 *
 * What refuses a transfer, for good (the caller then closes the connection):
 *   a first byte that is not the greeting, a frame that is not the one for the block asked for
 *   (a second greeting, a ReadyFrame, another block number), a byte that comes before the
 *   device has answered (see webimg_rx_input), any byte after the last block, a block that
 *   would go past the slot's capacity, a connection closed before the end, a greeting or a
 *   frame late, and a whole image that webimg_admit refuses (layout, manifest, compatible,
 *   signature, in that order: webimg_admit.h), by the config's admission rules.
 *
 * Two slots. The transfer writes the slot that is not active; the caller switches only on
 * WEBIMG_RX_COMPLETE, so a transfer cut short, garbled, or refused leaves the old image served.
 * The check reads the written image straight from the slot: on a Cortex-M the internal flash is
 * in the address space, and the check needs the directory at the end and every name, so a
 * pointer is both the smallest and the fastest way. A slot in external flash needs a mapping
 * (memory-mapped QSPI) or a RAM copy to be checked.
 *
 * Every call returns what to do now; the fields named beside each kind hold the details until
 * the next call:
 *   WEBIMG_RX_WAIT      nothing; feed more bytes or wait
 *   WEBIMG_RX_SEND      send the 4 bytes of rx->answer, then go on
 *   WEBIMG_RX_WRITE     write rx->size bytes of rx->payload at rx->offset of slot rx->slot, then
 *                       call webimg_rx_written(); only then is the block acknowledged
 *   WEBIMG_RX_COMPLETE  the connection has ended after the last block and the image passed the
 *                       check (none with take_any): make rx->slot active, with rx->length bytes
 *   WEBIMG_RX_REFUSED   rx->reason says why; for a refused admission rx->verdict too, and
 *                       rx->admit what its steps found (the layout rule, the manifest's
 *                       file at fault, the id the signature names); close
 *
 * A refused image is never confirmed: the client's wait for the last answer runs out, and it says
 * the upgrade failed, while the old slot stays active. */

#include <stddef.h>
#include <stdint.h>

#include "webimg_admit.h"
#include "webimg_proto.h"

#ifdef __cplusplus
extern "C" {
#endif

#define WEBIMG_RX_BLOCK WEBIMG_BLOCK

/* What the client waits for each answer (webup's default), the scale of the deadlines. */
#define WEBIMG_RX_ANSWER_MS WEBIMG_ANSWER_MS
/* From the connection: past it the client has given up waiting for the greeting's answer. */
#define WEBIMG_RX_GREETING_MS WEBIMG_RX_ANSWER_MS
/* From the answer that asks for a frame: the answer may take nearly the client's answer time to
 * reach it and the frame as long again, the client waiting all along; no later can it succeed. */
#define WEBIMG_RX_FRAME_MS (2u * WEBIMG_RX_ANSWER_MS)
/* The same while another client waits that has greeted: a client that waits for each answer
 * sends the next frame at once, so one that has not sent it whole by then has stalled and gives
 * way. Short enough that the client waiting gets its answer well within its own time. */
#define WEBIMG_RX_YIELD_MS (WEBIMG_RX_ANSWER_MS / 6u)

enum webimg_rx_do {
  WEBIMG_RX_WAIT,
  WEBIMG_RX_SEND,
  WEBIMG_RX_WRITE,
  WEBIMG_RX_COMPLETE,
  WEBIMG_RX_REFUSED
};

enum webimg_rx_reason {
  WEBIMG_RX_NO_REASON,
  WEBIMG_RX_NOT_GREETING, /* the first bytes were not FF FF FF FF FF FF */
  WEBIMG_RX_WRONG_FRAME,  /* not 00 03 and the number of the block asked for */
  WEBIMG_RX_UNASKED,      /* a byte before the device had answered the last frame */
  WEBIMG_RX_AFTER_LAST,   /* a byte after the last block */
  WEBIMG_RX_TOO_BIG,      /* the block would go past the slot's capacity */
  WEBIMG_RX_CUT,          /* the connection ended before the last block was acknowledged */
  WEBIMG_RX_BAD_IMAGE,    /* the whole image fails webimg_check; see rx->admit.check */
  WEBIMG_RX_LATE,         /* the greeting or a frame was not whole by its deadline */
  /* The admission's refusals, one for each of its verdicts (webimg_admit.h): */
  WEBIMG_RX_BAD_MANIFEST, /* ...and rx->admit.manifest.verdict ABSENT when one is required */
  WEBIMG_RX_BAD_HASH,     /* rx->admit.manifest.file: the file whose bytes differ */
  WEBIMG_RX_INCOMPATIBLE,
  WEBIMG_RX_UNSIGNED,
  WEBIMG_RX_OTHER_KEY,     /* rx->admit.signature: the id the image names */
  WEBIMG_RX_BAD_SIGNATURE, /* the same */
  WEBIMG_RX_MANIFEST_PLACE
};

struct webimg_rx_config {
  const uint8_t *slot[2];           /* each slot's bytes, as the CPU reads them */
  struct webimg_admit_config admit; /* what a whole image must pass before it is confirmed */
  uint32_t capacity;                /* bytes one slot holds */
  uint8_t active;                   /* 0 or 1: the slot served now, never written */
  uint8_t take_any; /* WEBIMG_RX_TAKE_ANY: a test bench that records whatever image comes, such
                     * as webup's emulator; no check, and the slots are never read. Any other
                     * value (0, for a config cleared as it should be) keeps the check */
};

/* Only this value turns the check off, so that a config left half set never does. */
#define WEBIMG_RX_TAKE_ANY 0xA5u

struct webimg_rx {
  const struct webimg_rx_config *config;
  struct webimg_admit_detail admit; /* REFUSED by the admission: what its steps found */
  uint32_t offset;                  /* WRITE: where the block goes in the slot */
  uint32_t length;                  /* COMPLETE: the image's length */
  uint16_t fill;                    /* bytes of the frame being received, header included */
  uint16_t size;                    /* WRITE: bytes of rx->payload */
  uint8_t state;
  uint8_t reason;                   /* REFUSED: an enum webimg_rx_reason */
  uint8_t verdict;                  /* REFUSED by the admission: an enum webimg_admit_verdict */
  uint8_t slot;                     /* WRITE, COMPLETE: the slot not active */
  uint8_t answer[4];                /* SEND */
  uint8_t payload[WEBIMG_RX_BLOCK]; /* WRITE */
};

/* For each new connection. The config is read, not copied: it must outlive the transfer. */
void webimg_rx_init(struct webimg_rx *rx, const struct webimg_rx_config *config);
/* One batch of bytes as the connection delivered it (lwIP: one pbuf). A client that waits for
 * each answer never sends past the end of a frame in the batch that ends it, so such bytes, or
 * any bytes while a block is being written, refuse the transfer as unasked. A frame may come
 * cut into any number of batches. After a refusal, bytes are dropped. */
enum webimg_rx_do webimg_rx_input(struct webimg_rx *rx, const uint8_t *bytes, size_t length);
/* No byte has come for the pause: a short frame held now is the last block. */
enum webimg_rx_do webimg_rx_quiet(struct webimg_rx *rx);
/* The block of the last WRITE is in the flash. */
enum webimg_rx_do webimg_rx_written(struct webimg_rx *rx);
/* The client closed the connection, or the caller dropped it. */
enum webimg_rx_do webimg_rx_closed(struct webimg_rx *rx);
/* The deadline of the greeting or of the frame asked for has passed: refused as late. After the
 * last block the client has its answer and only has to go, so there it is the end of the
 * connection, as webimg_rx_closed(). While a block is written: nothing. */
enum webimg_rx_do webimg_rx_late(struct webimg_rx *rx);

#ifdef __cplusplus
}
#endif

#endif
