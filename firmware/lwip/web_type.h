#ifndef WEB_TYPE_H
#define WEB_TYPE_H

#include <stddef.h>

/* The Content-Type for a file name, by its extension (any case), as `webup serve` sends it;
 * "application/octet-stream" for anything else. */
const char *web_type(const char *name, size_t length);

#endif
