#pragma once

// The device's admission as one table (firmware/webimg/webimg_admit.h), run against the kit's
// webimg_admit, through its receiver, and against core's deviceVerdict, which the emulator,
// list, verify, upgrade and serve ask: each row an image and what a device holds, and the
// verdict it reaches, with the file or the key id at fault.

#include <QByteArray>
#include <QList>

#include "core/signing.h"
#include "support/layout_image.h"

// What every row's image is laid out for.
constexpr quint32 kAdmissionStart = 0x10000;

// The rows of a _data(): image, compatible (the device's own; null: none), required (a manifest),
// keys (the device holds the first n of admissionKeys()), sha256 (the device gives one), verdict
// (an enum webimg_admit_verdict), file (the file the manifest's verdict names; -1: none), named
// (the key id the signature names; null: not looked at).
void admissionRows();

// The public keys the rows count from: the owner's, then a second one.
const QList<PublicKey> &admissionKeys();

struct AdmissionRow {
  QByteArray image, compatible;
  bool required = false;
  int keys = 0;
  bool sha256 = true;
  int verdict = 0;
  int file = -1;
  QByteArray named;
  // The keys as the kit takes them: admissionKeys()' first `keys`, their bytes one after another.
  QByteArray heldKeys() const;
};
AdmissionRow admissionRow();
