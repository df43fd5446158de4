/*
 * Wraps zlib to gzip a buffer in one call and to inflate it back; an empty result stands for any
 * zlib failure.
 */
#include "support/gzip_bytes.h"

#include <zlib.h>

QByteArray gzipBytes(const QByteArray &raw) {
  z_stream z{};
  // windowBits 15 + 16: a gzip header and trailer around the deflate stream.
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    return {};
  // deflateBound gives the largest possible output for this input, so the single Z_FINISH call has
  // room for the whole stream. The buffer is then cut to total_out.
  QByteArray out(qsizetype(deflateBound(&z, uLong(raw.size()))), '\0');
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(raw.constData()));
  z.avail_in = uInt(raw.size());
  z.next_out = reinterpret_cast<Bytef *>(out.data());
  z.avail_out = uInt(out.size());
  const int done = deflate(&z, Z_FINISH);
  out.truncate(qsizetype(z.total_out));
  deflateEnd(&z);
  return done == Z_STREAM_END ? out : QByteArray();
}

QByteArray gunzipBytes(const QByteArray &gzip) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return {};
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(gzip.constData()));
  z.avail_in = uInt(gzip.size());
  QByteArray out;
  int done = Z_OK;
  // Inflates in 4 KiB chunks until inflate leaves Z_OK. Only Z_STREAM_END counts as success, so
  // truncated input gives empty bytes.
  while (done == Z_OK) {
    char chunk[4096];
    z.next_out = reinterpret_cast<Bytef *>(chunk);
    z.avail_out = sizeof chunk;
    done = inflate(&z, Z_NO_FLUSH);
    out.append(chunk, qsizetype(sizeof chunk - z.avail_out));
  }
  inflateEnd(&z);
  return done == Z_STREAM_END ? out : QByteArray();
}
