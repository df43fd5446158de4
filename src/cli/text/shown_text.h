#pragma once

// Text from outside the program (a name in an image, a line of a hosts file, a file name) as it
// reaches a terminal, where a raw escape sequence, BEL or CR would act rather than show. One
// convention, as C writes a string: \t, \n and \r by name; every other control character, DEL,
// and a byte that does not decode, as \xHH (ESC is \x1B, BEL \x07); a C1 control or a
// direction override, which some terminals obey too, as \uHHHH. A backslash stays as it is, so
// that an ordinary name reads as typed; --json and --events hold the exact text.

#include <QByteArray>
#include <QString>

#include "core/stored_name.h"

// The text with its control characters escaped; a byte an argument could not decode (held as
// U+DC80 + byte, see core/path_text.h) shows as \xHH too.
QString escapedText(const QString &text);

// A stored name for a line of text: decoded as `names` says, each byte that does not decode as
// \xHH, control characters escaped.
QString shownName(const QByteArray &stored, NameEncoding names);
