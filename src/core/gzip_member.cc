#include "core/gzip_member.h"

#include <zopfli/zopfli.h>

#include <cstdlib>
#include <memory>

QByteArray gzipMember(const QByteArray &raw) {
  ZopfliOptions options;
  ZopfliInitOptions(&options);  // 15 iterations, block splitting: the zopfli program's own
  unsigned char *out = nullptr;
  size_t outSize = 0;
  // zopfli's gzip container writes exactly the header above: no FNAME, MTIME 0, XFL 2, OS 3.
  ZopfliCompress(&options, ZOPFLI_FORMAT_GZIP, reinterpret_cast<const unsigned char *>(raw.data()),
                 size_t(raw.size()), &out, &outSize);
  const std::unique_ptr<unsigned char, decltype(&std::free)> owned(out, &std::free);
  return QByteArray(reinterpret_cast<const char *>(out), qsizetype(outSize));
}

QByteArray gzipSettings() {
  ZopfliOptions options;
  ZopfliInitOptions(&options);
  return QByteArrayLiteral("zopfli gzip iterations=") + QByteArray::number(options.numiterations) +
         " blocksplitting=" + QByteArray::number(options.blocksplitting) +
         " blocksplittingmax=" + QByteArray::number(options.blocksplittingmax) + '\n';
}
