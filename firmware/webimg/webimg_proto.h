#ifndef WEBIMG_PROTO_H
#define WEBIMG_PROTO_H

/* The upgrade's wire protocol, as webup speaks it and a device answers it:
 *   the client greets with 6 bytes FF; the device answers AA AA AA AA (ready);
 *   the client sends block n as 00 03, n in 16 bits big-endian, and 512 bytes (fewer in the
 *   last block); the device writes it and answers 00 04 n (acknowledged), which asks for n + 1;
 *   a block shorter than 512 bytes, or block 65535, is the last.
 * The client waits WEBIMG_ANSWER_MS for each answer unless told otherwise. */

#define WEBIMG_BLOCK 512u
#define WEBIMG_HEADER_SIZE 4u /* of a data frame: 00 03 and the block number */
#define WEBIMG_GREETING_SIZE 6u
#define WEBIMG_ANSWER_SIZE 4u
#define WEBIMG_GREETING_BYTE 0xFFu
#define WEBIMG_READY_BYTE 0xAAu
#define WEBIMG_DATA_TYPE 0x03u /* the second byte of a data frame */
#define WEBIMG_ACK_TYPE 0x04u  /* the second byte of an acknowledgement */
#define WEBIMG_LAST_BLOCK 65535u

/* The port webup and its window offer first (a device may listen on 1902 as well). */
#define WEBIMG_PORT 1501u
/* What the client waits for each answer: webup's default. */
#define WEBIMG_ANSWER_MS 3000u

#endif
