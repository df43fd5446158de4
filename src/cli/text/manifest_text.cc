#include "cli/text/manifest_text.h"

#include "cli/text/shown_text.h"

namespace {
// Read from an image, the text may be anything: its controls never reach a terminal as they are.
QString stated(const QByteArray &text) {
  return text.isEmpty() ? QStringLiteral("not given") : escapedText(QString::fromLatin1(text));
}
}  // namespace

QString manifestFieldsText(const QByteArray &version, const QByteArray &compatible) {
  return "version " + stated(version) + ", compatible " + stated(compatible);
}
