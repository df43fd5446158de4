#ifndef WEBIMG_PATH_H
#define WEBIMG_PATH_H

/* The path a request target asks a device's web server for, by the rules of `webup serve`:
 *   the query ("?") and the fragment ("#") are cut off: they are not part of a name;
 *   "%" and two hexadecimal digits are one byte ("%3F" is a "?" in a name, "%2F" a "/"); any
 *   other "%" is itself, as browsers read it;
 *   nothing else changes: ".." is no step up, the path is compared as bytes with the stored
 *   names, so only the files of the image can ever be served.
 * Two paths can name no stored name, and are refused before any lookup: one that does not
 * begin with "/" (an empty target, "*", "index.htm"), and one that holds a NUL ("%00"), where
 * every stored name ends. An absolute-form target ("http://host/a") is cut to its path by the
 * server first. No allocation: the caller gives the room. */

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum webimg_path_verdict {
  WEBIMG_PATH_OK = 0,
  WEBIMG_PATH_NOT_ROOTED, /* empty, or the first byte is not "/" */
  WEBIMG_PATH_NUL         /* a "%00" */
};

/* Writes the decoded path to out, which holds `length` bytes (decoding never lengthens), and
 * its length to *out_length, refused or not: a "not found" page can show what was asked for. */
enum webimg_path_verdict webimg_path(const char *target, size_t length, char *out,
                                     size_t *out_length);

#ifdef __cplusplus
}
#endif

#endif
