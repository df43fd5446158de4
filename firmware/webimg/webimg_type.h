#ifndef WEBIMG_TYPE_H
#define WEBIMG_TYPE_H

/* The Content-Type a device's web server gives a file, from its name's extension alone, compared
 * without case: "text/html" for "/index.htm", "application/octet-stream" for anything that is
 * not a web type. No charset is added: the bytes are sent as they are stored. `webup serve` and
 * the emulator's HTTP face type their answers through this very table. */

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

const char *webimg_type(const char *name, size_t length);

#ifdef __cplusplus
}
#endif

#endif
