#pragma once

// A file's bytes as one gzip member (RFC 1952), deflated by zopfli with its default 15
// iterations: a few percent smaller than `gzip -9`, which matters more on a device's flash than
// the time it takes on the desktop. The header holds no name and no time (MTIME 0) and a fixed
// OS byte, so the same bytes give the same member on any machine.

#include <QByteArray>

QByteArray gzipMember(const QByteArray &raw);

// zopfli's settings as text, as a cache of members keys them: other settings, other members.
QByteArray gzipSettings();
