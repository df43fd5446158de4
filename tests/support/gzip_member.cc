/*
 * Compresses content into a single gzip member at level 9. Unlike an empty-on-failure helper, it
 * throws std::runtime_error when zlib setup or the one-shot deflate fails.
 */
#include "support/gzip_member.h"

#include <zlib.h>

#include <stdexcept>

QByteArray gzipMember(const QByteArray &content) {
  z_stream stream{};
  constexpr int kGzipWindow = 16 + MAX_WBITS;
  if (deflateInit2(&stream, 9, Z_DEFLATED, kGzipWindow, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  // Sized by deflateBound so that one Z_FINISH call fits the whole member; the surplus is
  // truncated away afterwards.
  QByteArray member(qsizetype(deflateBound(&stream, uLong(content.size()))), '\0');
  stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(content.data()));
  stream.avail_in = uInt(content.size());
  stream.next_out = reinterpret_cast<Bytef *>(member.data());
  stream.avail_out = uInt(member.size());
  const int result = deflate(&stream, Z_FINISH);
  member.truncate(qsizetype(stream.total_out));
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
  return member;
}
