#pragma once

#include <QByteArray>
#include <QString>

// Writes the image to a file in one write. A regular file is replaced only once the new bytes are
// complete (written to a temporary file beside it, then renamed over it), so a failure leaves
// the old file whole. A device or FIFO named as target is written to in place, never replaced.
// Throws WebupError "Cannot create file \"%s\". %s" or "Stream write error".
void saveImage(const QString &path, const QByteArray &image);
