// Any path bytes as a stored name: GBK names decode back to the same path, and never hold a NUL.
#include <cstdlib>

#include "core/stored_name.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QByteArray path =
      QByteArray("/web/") +
      QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)).replace('\0', 'x');
  for (NameEncoding names : {NameEncoding::Gbk, NameEncoding::Utf8}) {
    const std::optional<QByteArray> stored = storedName("/web", path, names);
    if (!stored) continue;
    if (stored->contains('\0')) std::abort();
    const std::optional<QByteArray> local = localName(*stored, names);
    if (!local || *local != path.mid(4)) std::abort();
  }
  return 0;
}
