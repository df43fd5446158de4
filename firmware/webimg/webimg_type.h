#ifndef WEBIMG_TYPE_H
#define WEBIMG_TYPE_H

/* The Content-Type a device's web server gives a file, from its name's extension alone, compared
 * without case: "text/html" for "/index.htm", "text/javascript" for a module ("/app.mjs"),
 * "application/octet-stream" for anything that is not a web type. No charset is added: the
 * bytes are sent as they are stored. `webup serve` and the emulator's HTTP face type their
 * answers through this very table, and `pack --gzip` compresses by it. */

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

const char *webimg_type(const char *name, size_t length);

/* Whether `pack --gzip` stores a file of this name as NAME.gz, and so whether a device answers
 * NAME from NAME.gz: its type is text a browser decompresses cheaply (HTML, CSS, JavaScript,
 * JSON and source maps, web manifests, XML, SVG, plain text, CSV, WebAssembly, icons). Types
 * compressed already (images, WOFF, video) and names of no type stay raw: an octet-stream is a
 * download, often fetched by a program that would keep the gzip bytes. */
int webimg_compressed(const char *name, size_t length);

#ifdef __cplusplus
}
#endif

#endif
