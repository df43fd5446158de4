#ifndef HTTP_PORT_H
#define HTTP_PORT_H

/* The device's web server on lwIP's raw TCP API: GET and HEAD of the active image's files,
 * found by webimg_find, typed by webimg_type as `webup serve` types them. HTTP/1.1
 * connections stay open for the next request unless the client says "Connection: close";
 * HTTP/1.0 ones close after the answer unless it says "keep-alive". */

#include <stdint.h>

#include "flash_file.h"

/* A request's head must be whole this long after its first byte, as `webup serve` has it: a
 * client that sends a byte now and then is closed, however often it sends one. */
#define HTTP_HEAD_MS 10000u

struct http_site {
  struct flash *flash; /* the active slot is served once the flash says it is checked */
};

/* 0 when the port listens. */
int http_port_listen(struct http_site *site, uint16_t port);

#endif
