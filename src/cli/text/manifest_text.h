#pragma once

// How the commands name what a manifest states, and what is wrong with one.

#include <QByteArray>
#include <QString>

#include "cli/text/json_writer.h"
#include "core/image_manifest.h"

// "version 1.4.2, compatible acme-x1"; "not given" for an empty one.
QString manifestFieldsText(const QByteArray &version, const QByteArray &compatible);
// "manifest: version 1.4.2, compatible acme-x1"; nothing for one whose first line does not read.
std::optional<QString> manifestLine(const std::optional<ImageManifest> &manifest);
// A manifest that does not match its image (see manifestProblem), as a note says it: the image
// is whole, but a device that checks the manifest refuses it.
QString manifestProblemText(const QString &problem);
// {"format", "version", "compatible", "files", "signed", "problem"}: null where the first line
// does not read; "files" the other files of the image, "signed" the id of the key that signed it
// (`signedBy`, empty when not signed), "problem" null when the check passes.
JsonObject manifestJson(const ImageManifest &manifest, const ImageFile &image,
                        const QByteArray &signedBy, const std::optional<QString> &problem);
