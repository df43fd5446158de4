#ifndef WEBIMG_FIND_H
#define WEBIMG_FIND_H

/* The device web server's lookup of a request path among the files of a web image, by the rules
 * of `webup serve`:
 *   a stored name is found with its leading "/" whether or not the image stores one;
 *   a path that ends in "/" ("/", "/dir/") gives its index.htm, or else its index.html;
 *   a name the image does not hold is found in its gzip form, the name and ".gz" ("/a.css" finds
 *   "/a.css.gz"; "/dir/" finds "index.htm", "index.htm.gz", "index.html", "index.html.gz", the
 *   first there is), for a name of a type `pack --gzip` compresses (webimg_compressed) only:
 *   "/fw/update.tar" never finds "/fw/update.tar.gz", a file packed as it is; the form as asked
 *   wins when the image holds both, and "/a.css.gz" asked for is that very file, no gzip form of
 *   anything (webimg_answer says how each is sent);
 *   when two files share a name, the first in the chain wins, as a walk of the chain finds it.
 * Names are compared as bytes. The caller turns the request target into the path first
 * (webimg_path: "%3F" is a "?" in a name, a bare "?" starts the query).
 *
 * Meant for a checked image (webimg_check), but every read is bounded by `length` and the walk
 * by L / 20 entries, so damaged bytes give "not found", never a read outside them. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct webimg_file {
  const uint8_t *data; /* inside the image bytes: nothing is copied */
  uint32_t size;
  const uint8_t *name; /* the stored name that matched, without its NUL: a folder's index page */
  uint32_t name_length;
  int gzip; /* 1: the name is the gzip form of the one asked for, and ends in ".gz" */
};

/* The name rules, which webup's readers of images take from here too. */

#define WEBIMG_GZIP_SUFFIX ".gz"

/* Whether a stored name is served with a "/" put in front: one without a leading "/" (an image
 * packed from a drive root) is served as if it had one. */
int webimg_unrooted(const uint8_t *name, size_t name_length);

/* The length of the name a browser asks for when a file stored as `name` is the gzip form of
 * it: the name without ".gz", of a type that is compressed ("/a.css" for "/a.css.gz"); 0 when
 * `name` is no gzip form of any name ("/fw/update.tar.gz", "/.gz", "/dir/.gz"). */
size_t webimg_gzip_source(const uint8_t *name, size_t name_length);

/* 1 and *file set when the path names a file, 0 otherwise (*file untouched). */
int webimg_find(const uint8_t *image, uint32_t length, const char *path, size_t path_length,
                struct webimg_file *file);

#ifdef __cplusplus
}
#endif

#endif
