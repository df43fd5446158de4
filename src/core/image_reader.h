#pragma once

#include <QByteArray>
#include <QList>
#include <optional>

#include "core/stored_name.h"

// One file found in a web image, in chain order.
struct ImageEntry {
  QByteArray name;  // stored name without its NUL, bytes as the image holds them
  quint32 entryAddr = 0;
  quint32 nameAddr = 0;
  quint32 dataAddr = 0;
  quint32 size = 0;
  quint32 dataOffset = 0;  // where the content lies in the image
};

struct ImageContents {
  quint32 start = 0;
  quint32 length = 0;
  QList<ImageEntry> files;
};

// Follows the chain of a web image from its header word and checks every step, so that a damaged
// or foreign file gives a clear WebupError, never a read outside the bytes or an endless walk.
// Without a start address it is taken from the image itself (header word - length + 20).
// The rule is the one the walk from the header word's own start breaks first, as the device's
// check finds it; what probably happened is told only of an image laid out for the start given.
// A refusal names a file by its stored name, read as `names` says.
ImageContents readImage(const QByteArray &image, std::optional<quint32> start = std::nullopt,
                        NameEncoding names = NameEncoding::Gbk);

// Whether the first `length` bytes of `bytes` are a whole image laid out for `start`, by the same
// rules, header word included; no reasons, so it is cheap to ask of many lengths.
bool holdsImage(const QByteArray &bytes, quint32 length, quint32 start);
