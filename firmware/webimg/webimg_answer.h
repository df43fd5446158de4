#ifndef WEBIMG_ANSWER_H
#define WEBIMG_ANSWER_H

/* What a device's web server answers a GET or HEAD of a path, by the rules of `webup serve`:
 *   the file the path names (webimg_find), with the type of its name (webimg_type);
 *   a file found in its gzip form ("/a.css.gz" for "/a.css") is sent as it is stored, with
 *   "Content-Encoding: gzip", the type of the name asked for ("text/css") and
 *   "Vary: Accept-Encoding", so that a cache keeps it apart; the device never decompresses;
 *   when the request's Accept-Encoding rules gzip out, that file is 406 with
 *   WEBIMG_ANSWER_GZIP_ONLY as its text: the device has no other form of it to send;
 *   a file found as asked is sent as stored, whatever Accept-Encoding says: it is no coding;
 *   anything else is 404.
 *
 * Accept-Encoding is read by RFC 9110 (12.5.3): no such field, every coding is acceptable; a
 * field that names gzip or x-gzip takes its weight ("gzip;q=0" refuses it), else one that names
 * "*" takes its weight, else gzip is refused ("identity", "br", an empty field). Names and "q"
 * are compared without case; blanks around "," and ";" and empty list elements are allowed; a
 * weight is "0" or "1", then "." and digits (no more than 1). A field that does not follow
 * this grammar ("gzip;q=2", "gzip;level=9") is disregarded, as the RFC lets a server do: the
 * answer is then as if there were none, since a client that sends one can take gzip almost
 * always, and a 406 would leave the page out of its reach for sure. No allocation. */

#include <stddef.h>
#include <stdint.h>

#include "webimg_find.h"

#ifdef __cplusplus
extern "C" {
#endif

#define WEBIMG_ANSWER_GZIP_ONLY                                                         \
  "406 Not Acceptable: the image holds this file gzip-compressed only, and the device " \
  "cannot decompress it: ask with Accept-Encoding: gzip, as every browser does.\n"

/* What the Accept-Encoding lines of one request say of gzip. Start from all zeros (no field)
 * and add each line of the field as it comes: a field may be sent on several lines. */
struct webimg_accept {
  uint8_t heard;  /* a line came */
  uint8_t unread; /* one did not follow the grammar: the field is disregarded */
  uint8_t gzip;   /* gzip or x-gzip: 0 not named, 1 named with q=0 only, 2 with a weight above 0 */
  uint8_t any;    /* "*", the same */
};

/* value: the line's value after the ":", without its line end. */
void webimg_accept_line(struct webimg_accept *accept, const char *value, size_t length);
int webimg_accepts_gzip(const struct webimg_accept *accept);

struct webimg_answer {
  int status;              /* 200, 404 or 406 */
  struct webimg_file file; /* 200 and 406: what the path names */
  const char *type;        /* 200: the Content-Type */
  const char *encoding;    /* 200: the Content-Encoding, "gzip", or NULL for none */
  const char *vary;        /* 200 and 406: the Vary, "Accept-Encoding", or NULL for none */
};

/* path as webimg_path gives it; accept as the request's lines made it. */
void webimg_answer_path(const uint8_t *image, uint32_t length, const char *path, size_t path_length,
                        const struct webimg_accept *accept, struct webimg_answer *answer);

#ifdef __cplusplus
}
#endif

#endif
