#include "core/version.h"

QString GetAppVersion() {
#if defined(WEBUP_VERSION_MAJOR) && defined(WEBUP_VERSION_MINOR) && defined(WEBUP_VERSION_PATCH)
  // The fourth number (tweak) is left out on purpose: the caption shows three.
  return QStringLiteral("%1.%2.%3")
      .arg(WEBUP_VERSION_MAJOR)
      .arg(WEBUP_VERSION_MINOR)
      .arg(WEBUP_VERSION_PATCH);
#else
  return QString();
#endif
}

QString captionWithVersion(const QString &title, const QString &version) {
  return title + QStringLiteral(" V") + version;
}
