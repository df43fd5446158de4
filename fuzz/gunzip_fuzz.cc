// Any bytes as a stored gzip member: the content within the bound, or the refusal; never a read
// outside the bytes, never more memory than the bound, and the count agrees with the content.
#include <cstdlib>

#include "core/gzip_form.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QByteArrayView member(reinterpret_cast<const char *>(data), qsizetype(size));
  constexpr qint64 kBound = 1024 * 1024;
  const Parsed<QByteArray> content = gunzip(member, kBound);
  const Parsed<qint64> counted = gunzippedSize(member, kBound);
  if (bool(content) != bool(counted) || content.reason() != counted.reason()) std::abort();
  if (content && (content->size() > kBound || content->size() != *counted)) std::abort();
  if (!content && content.reason().isEmpty()) std::abort();
  return 0;
}
