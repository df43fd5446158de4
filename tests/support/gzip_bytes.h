#pragma once

#include <QByteArray>

// What gzip stores for these bytes, by zlib (no name, no time), as a test lays out NAME.gz
// entries; and the bytes back, empty when they are no gzip.
QByteArray gzipBytes(const QByteArray &raw);
QByteArray gunzipBytes(const QByteArray &gzip);
