#ifndef WEBIMG_SHOWN_H
#define WEBIMG_SHOWN_H

/* Bytes from a peer (a name in an image, a manifest's words) as a log line shows them, where a
 * raw escape sequence, BEL or CR would act on the terminal rather than show. webup's own rule,
 * as `webup list` writes a name: \t, \n and \r by name; every other control character, DEL,
 * and a byte that is not part of valid UTF-8, as \xHH (ESC is \x1B); a C1 control or a
 * direction override, which some terminals obey too, as \uHHHH. A backslash stays as it is. */

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the shown form of text (length bytes) into out, NUL-terminated, cut before an escape
 * or character that does not fit. The length of what it wrote. */
size_t webimg_shown(char *out, size_t size, const char *text, size_t length);

#ifdef __cplusplus
}
#endif

#endif
