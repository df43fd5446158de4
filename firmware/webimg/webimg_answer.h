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
 * always, and a 406 would leave the page out of its reach for sure.
 *
 * With the image's manifest (webimg_manifest.h), each file it lists has a validator: a 200
 * carries "ETag" with the file's SHA-256 as the manifest lists it, the hash of the stored bytes,
 * so that a gzip form has a tag of its own (and Vary keeps the two apart). Every answer carries
 * "Cache-Control: no-cache": a browser asks again each time, and after an upgrade never shows an
 * old page. A 404 carries no tag: it names no file to validate. A request whose
 * If-None-Match matches the tag gets 304 with that ETag, Cache-Control and Vary, and no type,
 * coding or body; a Content-Length, if any, must be the file's size, as the 200 would say
 * (RFC 9110 15.4.5: webup's servers send it). HEAD alike. The field is read by RFC 9110 (13.1.2,
 * 13.2.2): "*" matches any file that has a tag; otherwise a list of entity-tags, compared weakly
 * (W/"x" matches "x"), on one line or several; blanks and empty list elements are allowed. A
 * field that does not follow this grammar ("x" unquoted, w/"x", "*" beside a tag) is
 * disregarded, as for Accept-Encoding: the file is sent whole, which is never wrong. A file the
 * manifest does not list (the manifest itself) has no tag and is always sent whole. Without a
 * manifest nothing of this applies: the answer is as above, whatever If-None-Match says.
 * No allocation. */

#include <stddef.h>
#include <stdint.h>

#include "webimg_find.h"
#include "webimg_manifest.h"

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

/* The If-None-Match lines of one request. Start from all zeros (no field) and add each line
 * as it comes. A line is checked as it is added, and kept as a pointer and a length: the rule
 * compares its tags once it knows the file's, and the caller already holds every line of the
 * request's head (a device's receive buffer, a server's parsed fields), so keeping views of them
 * costs no copy and no allocation. Browsers send one line with one tag; a field on more lines
 * than are kept is disregarded, as one out of the grammar is. */
#define WEBIMG_MATCH_LINES 4u
struct webimg_match {
  const char *line[WEBIMG_MATCH_LINES]; /* the lines that list entity-tags */
  size_t length[WEBIMG_MATCH_LINES];
  uint8_t lines;  /* of them kept */
  uint8_t any;    /* "*" elements, up to 2 */
  uint8_t unread; /* a line out of the grammar, or more than are kept: disregarded */
};

/* value: the line's value after the ":", without its line end; it must stay where it is until
 * the answer is made. */
void webimg_match_line(struct webimg_match *match, const char *value, size_t length);

#define WEBIMG_ETAG_DIGITS (2u * WEBIMG_SHA256_SIZE)

/* One header line of an answer: the name, and the value, `length` bytes (not NUL-terminated). */
struct webimg_header {
  const char *name;
  const char *value;
  size_t length;
};

/* Content-Type, Content-Encoding, Content-Length, ETag, Cache-Control, Vary, Allow: the most an
 * answer carries. A header the rule adds goes here and in answer_headers() alone: both callers
 * only copy the pairs. */
#define WEBIMG_ANSWER_HEADERS 7u

struct webimg_answer {
  int status;                /* 200, 304, 404 or 406; webimg_answer_request: also 405, 413, 503 */
  struct webimg_file file;   /* 200, 304 and 406: what the path names */
  const char *type;          /* 200: the Content-Type */
  const char *encoding;      /* 200: the Content-Encoding, "gzip", or NULL for none */
  const char *vary;          /* 200, 304 and 406: the Vary, "Accept-Encoding", or NULL for none */
  const uint8_t *etag;       /* 200 and 304: the ETag's WEBIMG_ETAG_DIGITS hex digits, to be
                              * sent within '"', inside the manifest's bytes and not
                              * NUL-terminated; NULL for none */
  const char *cache_control; /* "no-cache" on every answer: a page changes with every pack */

  /* Set by webimg_answer_request only: */
  const char *reason;   /* the status line's reason phrase: "OK", "Not Found" */
  const uint8_t *body;  /* a file's bytes (200; 304 for their length), or the kit's text */
  uint32_t body_length; /* what Content-Length says, also for HEAD and 304 */
  uint8_t send_body;    /* 0 for HEAD and 304: the body is only measured */
  uint8_t headers;      /* of header[] */
  struct webimg_header header[WEBIMG_ANSWER_HEADERS]; /* in the order they are written */
  /* What the pairs point into: the ETag within its quotes, the length in decimal, a status's
   * text that holds a number. */
  char etag_text[WEBIMG_ETAG_DIGITS + 2u];
  char length_text[11];
  char text[112];
};

/* path as webimg_path gives it; accept and match as the request's lines made them (match NULL:
 * no If-None-Match). manifest: as webimg_manifest_find gave it with 1, NULL for none. The caller
 * finds it, once per image if it likes, and passes it only for an image whose manifest was
 * checked (webimg_manifest_check, as the receiver checks before it switches): a tag from a list
 * that does not match the bytes would keep a browser on an old page. */
void webimg_answer_path(const uint8_t *image, uint32_t length,
                        const struct webimg_manifest *manifest, const char *path,
                        size_t path_length, const struct webimg_accept *accept,
                        const struct webimg_match *match, struct webimg_answer *answer);

/* A request as the server's parser read it. */
struct webimg_request {
  const char *method; /* as the request line gives it, case kept: "GET" */
  size_t method_length;
  const char *path; /* as webimg_path decoded the target; NULL when it refused it: 404 */
  size_t path_length;
  const struct webimg_accept *accept; /* as for webimg_answer_path */
  const struct webimg_match *match;
  uint8_t body_too_long; /* the request carries a body longer than body_limit */
  uint32_t body_limit;   /* bytes of a body the server reads and drops; 0: none */
};

/* The whole answer to a request, with its header lines as pairs and its body, by the rules of a
 * device's web server and `webup serve` alike, in this order:
 *   a body longer than the server takes: 413, "the pages are only read" (the limit said when
 *   there is one), for any method, so that no body is ever read past to find the next request;
 *   a method other than GET and HEAD: 405, with "Allow: GET, HEAD";
 *   no image yet (image NULL): 503, with a line that says how to send one;
 *   otherwise webimg_answer_path: 200, 304, 404 or 406.
 * The kit's own statuses (404, 405, 406, 413, 503) carry a text/plain body of the kit's words.
 * Every answer carries Cache-Control: no-cache; HEAD gets GET's header lines. The pairs point
 * into the image, the manifest and the answer itself: keep them while the answer is written. */
void webimg_answer_request(const uint8_t *image, uint32_t length,
                           const struct webimg_manifest *manifest,
                           const struct webimg_request *request, struct webimg_answer *answer);

#ifdef __cplusplus
}
#endif

#endif
