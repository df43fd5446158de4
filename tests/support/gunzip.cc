/*
 * Inflates one gzip member with zlib. It succeeds only when the stream ends and no input bytes
 * remain, so a second member or trailing bytes give nothing.
 */
#include "support/gunzip.h"

#include <zlib.h>

std::optional<QByteArray> gunzipMember(const QByteArray &member) {
  z_stream stream{};
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return std::nullopt;  // gzip only
  stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(member.constData()));
  stream.avail_in = uInt(member.size());
  QByteArray out;
  int status = Z_OK;
  char chunk[16384];
  // Loops until inflate stops returning Z_OK: Z_STREAM_END at the member's end, or an error code
  // on corrupt or truncated input.
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef *>(chunk);
    stream.avail_out = sizeof chunk;
    status = inflate(&stream, Z_NO_FLUSH);
    out.append(chunk, qsizetype(sizeof chunk - stream.avail_out));
  }
  const bool whole = status == Z_STREAM_END && stream.avail_in == 0;
  inflateEnd(&stream);
  if (!whole) return std::nullopt;
  return out;
}
