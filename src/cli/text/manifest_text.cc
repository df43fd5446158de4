/*
 * Turns an image manifest into the commands' text and JSON: its fields as one line, a refusal
 * note, and a JSON object whose fields go null when the manifest's first line did not read. Bytes
 * from the image are read as Latin-1, so each byte becomes exactly one character and none is
 * dropped.
 */
#include "cli/text/manifest_text.h"

#include "cli/text/shown_text.h"
#include "webimg/webimg_manifest.h"

namespace {
// Read from an image, the text may be anything: its controls never reach a terminal as they are.
QString stated(const QByteArray &text) {
  return text.isEmpty() ? QStringLiteral("not given") : escapedText(QString::fromLatin1(text));
}

// The JSON keeps the exact text, unescaped; an unreadable manifest gives null for every field that
// goes through this.
std::optional<QString> readable(const ImageManifest &manifest, const QByteArray &text) {
  if (!manifest.readable) return std::nullopt;
  return QString::fromLatin1(text);
}
}  // namespace

QString manifestFieldsText(const QByteArray &version, const QByteArray &compatible) {
  return "version " + stated(version) + ", compatible " + stated(compatible);
}

std::optional<QString> manifestLine(const std::optional<ImageManifest> &manifest) {
  if (!manifest || !manifest->readable) return std::nullopt;
  return "manifest: " + manifestFieldsText(manifest->version, manifest->compatible);
}

QString manifestProblemText(const QString &problem) {
  return problem + "; a device that checks the manifest refuses this image";
}

JsonObject manifestJson(const ImageManifest &manifest, const ImageFile &image,
                        const QByteArray &signedBy, const std::optional<QString> &problem) {
  JsonObject json;
  json.number("format",
              manifest.readable ? std::optional<quint32>(WEBIMG_MANIFEST_FORMAT) : std::nullopt);
  // "files" counts one fewer than the image holds, leaving out the manifest's own file; "signed"
  // is null both when the image is unsigned and when the manifest is unreadable.
  return json.stringOrNull("version", readable(manifest, manifest.version))
      .stringOrNull("compatible", readable(manifest, manifest.compatible))
      .number("files", image.contents.files.size() - 1)
      .stringOrNull("signed", signedBy.isEmpty() ? std::nullopt : readable(manifest, signedBy))
      .stringOrNull("problem", problem);
}
