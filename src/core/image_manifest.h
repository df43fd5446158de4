#pragma once

// The manifest an image holds ("/webimg.json": docs/manifest.md), read by the device kit's own
// rules (firmware/webimg/webimg_manifest.h); whether a device takes it is core/device_verdict.h.

#include <QByteArray>
#include <optional>

#include "core/image_files.h"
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
