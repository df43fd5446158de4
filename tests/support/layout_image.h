#pragma once

#include <QByteArray>
#include <QList>

// One file to lay out: its stored name without the NUL, and its content.
struct ImageFileBytes {
  QByteArray name;
  QByteArray content;
};

// The whole image for start address S and these files, in order, as the tests and the fuzz
// targets build the images they read. Throws WebupError when the list is empty or goes past the
// limits of core/image_layout.h.
// Ignored: past the devices' counts of files and name bytes, as a crafted image is.
enum class DeviceLimits { Kept, Ignored };
QByteArray layoutImage(quint32 start, const QList<ImageFileBytes> &files,
                       DeviceLimits limits = DeviceLimits::Kept);
