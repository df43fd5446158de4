#pragma once

// The manifest an image holds ("/webimg.json": docs/manifest.md), read and checked by the device
// kit's own rules (firmware/webimg/webimg_manifest.h), so that what webup says of an image is
// what a device will find.

#include <QByteArray>
#include <QString>
#include <optional>

#include "core/image_files.h"
#include "core/stored_name.h"
#include "webimg/webimg_manifest.h"

struct ImageManifest {
  QByteArray bytes;       // the manifest file's content, as stored
  qsizetype file = -1;    // its place in the chain
  bool readable = false;  // its first line is in the form: start, version, compatible are set
  quint32 start = 0;
  QByteArray version, compatible;  // as stated; empty when not given
};

// Nothing when the image holds no manifest. `image` is one the strict reader has read.
std::optional<ImageManifest> imageManifest(const ImageFile &image);

// Qt's SHA-256, as the kit takes one.
void qtSha256(const uint8_t *bytes, uint32_t length, uint8_t digest[WEBIMG_SHA256_SIZE]);

// The whole check a device makes: nothing when it passes, or when the image holds no manifest;
// else the reason in words, naming the file. `compatible`: the device's own, or none. `sha256`:
// the hashes' function, Qt's unless the caller checks as a device does, with its own.
std::optional<QString> manifestProblem(const ImageFile &image, NameEncoding names,
                                       const std::optional<QByteArray> &compatible = {},
                                       webimg_sha256_fn sha256 = qtSha256);
