#pragma once

// Looking at the files of an image the strict reader has read: what the commands that compare
// images with folders, other images and web servers share.

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>

#include "core/image_reader.h"

// A file's content, a view of the image bytes it was read from.
QByteArrayView contentOf(const ImageEntry &file, const QByteArray &image);

// Each stored name with its first entry in the chain: the one a device finds. A later entry
// with the same name is never served.
QHash<QByteArray, qsizetype> firstEntries(const ImageContents &image);

// Where two contents first differ; the shorter one's length when one begins the other.
qsizetype firstDifference(QByteArrayView a, QByteArrayView b);
