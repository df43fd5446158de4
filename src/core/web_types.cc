#include "core/web_types.h"

#include "webimg/webimg_type.h"

// The device kit's table, so that `webup serve` types a file as a device built on the kit does.
QByteArray contentTypeFor(const QByteArray &name) {
  return QByteArray(webimg_type(name.constData(), size_t(name.size())));
}
