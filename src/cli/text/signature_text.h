#pragma once

// How the commands name an image's signature, and why a device holding some keys refuses it.

#include <QList>
#include <QString>
#include <QTextStream>
#include <optional>

#include "core/device_verdict.h"
#include "core/image_files.h"
#include "core/signing.h"

// "signed by 0123456789abcdef": a key by its id, as read from an image or from a key file.
QString signedText(const QByteArray &keyId);
// "signed by ID" when keys were given and the image passed them, "claims to be signed by ID"
// when its signature was not checked (or did not pass), "not signed" when the manifest carries
// no signature (or there is none).
QString signatureText(const DeviceVerdict &verdict);

// Why a device that holds `keys` refuses the image named `image` for its signature: unsigned,
// its manifest not where pack puts it, signed by another key, or a signature that does not
// match. Nothing when that step passes (or was not reached).
std::optional<QString> signatureProblem(const QString &image, const DeviceVerdict &verdict,
                                        const QList<PublicKey> &keys);

// verify --key: the image checked as a device holding `keys` checks it; "signed by ID: its
// signature matches a key given" on `out` when it passes, the reason otherwise. Nothing is said
// or checked without keys.
std::optional<QString> checkGivenKeys(const QString &image, const ImageFile &read,
                                      const QList<PublicKey> &keys, QTextStream &out);
