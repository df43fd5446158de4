#pragma once

// Reading a listed file whole, as the scan saw it: the one read of the packing, whether its bytes
// go straight into the image or through the compressor first.

#include <QByteArray>
#include <optional>

#include "core/scan.h"

// Reads one file straight into `at`, at most `room` bytes; `at + room` may be written too.
// `seen` is what the scan saw of it, or null when the caller did not scan. Returns the file's
// size, or nothing when it is no longer what the scan counted: another size, another change
// time, another file, or more than fits. Throws WebupError when it cannot be opened or read.
std::optional<quint32> readInto(const QByteArray &path, char *at, quint64 room,
                                const ScannedFile *seen);

// The same, into a buffer of its own: nothing when the file changed since the scan.
std::optional<QByteArray> readWhole(const QByteArray &path, const ScannedFile *seen);
