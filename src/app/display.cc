#include "app/display.h"

#include <QByteArray>
#include <QList>

namespace {
// Qt's platforms that need a display server; any other one (offscreen, minimal, vnc, eglfs,
// linuxfb) draws without it.
bool needsDisplayServer(const QByteArray &platform) {
  return platform.startsWith("xcb") || platform.startsWith("wayland");
}
}  // namespace

QString missingDisplayMessage() {
  if (!qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
    return {};
  // QT_QPA_PLATFORM may list platforms to try in turn, separated by ';'.
  const QByteArray platforms = qgetenv("QT_QPA_PLATFORM");
  if (!platforms.isEmpty())
    for (const QByteArray &platform : platforms.split(';'))
      if (!platform.trimmed().isEmpty() && !needsDisplayServer(platform.trimmed())) return {};
  return QStringLiteral(
      "webup: no display to open the window on (DISPLAY and WAYLAND_DISPLAY are unset); the "
      "command line works without one: webup --help\n");
}
