#pragma once

// What a device built on the kit finds of an image: its admission (firmware/webimg/
// webimg_admit.h), run over the very bytes, with libsodium's SHA-256 and Ed25519 as the lwIP
// device gives them. list, verify, upgrade, the emulator and serve all ask it, so that none
// composes the device's order of checks again; each puts its own words around the verdict.

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

#include "core/image_files.h"
#include "core/signing.h"
#include "core/stored_name.h"
#include "webimg/webimg_admit.h"

// What the device holds. Nothing: it checks the layout, and the manifest when there is one.
struct DeviceRules {
  std::optional<quint32> start;          // the address it places images at; none: any
  std::optional<QByteArray> compatible;  // its own; none: not compared
  bool requireManifest = false;
  QList<PublicKey> keys;  // the owner's; none: no signature is checked
};

struct DeviceVerdict {
  webimg_admit_verdict verdict = WEBIMG_ADMIT_OK;
  webimg_admit_detail detail{};
  // The id the manifest's signature names, empty when it carries none: only a claim unless
  // signerChecked().
  QByteArray keyId;
  bool checkedKeys = false;              // the rules held keys
  std::optional<QByteArray> compatible;  // the rules' own

  bool taken() const { return verdict == WEBIMG_ADMIT_OK; }
  // Refused by the manifest's step: its form, a hash, compatible, or a manifest required.
  bool byManifest() const;
  // Refused by the signature's step.
  bool bySignature() const;
  // The signer is known, not only claimed: keys were held and the image passed.
  bool signerChecked() const { return taken() && checkedKeys && !keyId.isEmpty(); }
};

// `image` is one the strict reader has read.
DeviceVerdict deviceVerdict(const ImageFile &image, const DeviceRules &rules = {});

// The words of a refusal by the manifest's step, naming the file; nothing for any other
// verdict, nor for a manifest required and absent (each device says that its own way).
std::optional<QString> manifestProblem(const ImageFile &image, NameEncoding names,
                                       const DeviceVerdict &verdict);
// The same for a device holding no key, with its own compatible string or none.
std::optional<QString> manifestProblem(const ImageFile &image, NameEncoding names,
                                       const std::optional<QByteArray> &compatible = {});
