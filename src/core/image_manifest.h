#pragma once

// The manifest an image holds ("/webimg.json": docs/manifest.md), read and checked by the device
// kit's own rules (firmware/webimg/webimg_manifest.h), so that what webup says of an image is
// what a device will find.

#include <QByteArray>
#include <QString>
#include <optional>

#include "core/image_files.h"
#include "core/stored_name.h"

struct ImageManifest {
  QByteArray bytes;       // the manifest file's content, as stored
  qsizetype file = -1;    // its place in the chain
  bool readable = false;  // its first line is in the form: start, version, compatible are set
  quint32 start = 0;
  QByteArray version, compatible;  // as stated; empty when not given
};

// Nothing when the image holds no manifest. `image` is one the strict reader has read.
std::optional<ImageManifest> imageManifest(const ImageFile &image);

// The whole check a device makes (Qt's SHA-256 for the hashes): nothing when it passes, or when
// the image holds no manifest; else the reason in words, naming the file. `compatible`: the
// device's own, or none.
std::optional<QString> manifestProblem(const ImageFile &image, NameEncoding names,
                                       const std::optional<QByteArray> &compatible = {});
