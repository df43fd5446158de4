#pragma once

// A dump is the device's flash read back: the image at its front, then whatever the flash held
// after it, usually erased bytes (0xFF).

#include <QByteArray>
#include <optional>

#include "core/errors.h"

struct DumpSplit {
  quint32 start = 0;        // the address the image was laid out for
  quint32 imageLength = 0;  // the image: the first imageLength bytes
  qint64 trailing = 0;      // the bytes after it
  qint64 notErased = 0;     // of those, how many are not 0xFF
};

// The start cannot be told from the dump alone: more than one whole image fits at its front.
class DumpStartUnknown : public WebupError {
 public:
  using WebupError::WebupError;
};

// Where the image at the front of a dump ends. The header word is S + L - 20, so the length
// follows from the start: the one given, or, without one, the one of the only length at which a
// whole image ends (its last entry names the first name, at S + 4). Throws WebupError when the
// length runs past the end or below the smallest image, or when no image is found; throws
// DumpStartUnknown when, without a start, more than one length fits. With a start given, the
// image part may still break a rule: the strict reader names it.
DumpSplit splitDump(const QByteArray &bytes, std::optional<quint32> start);
// Whether one whole image, and only one, lies at the front of the bytes with more after it, as
// in a dump: what splitDump without a start finds with bytes trailing. No reasons, no throw.
bool holdsImageAndMore(const QByteArray &bytes);
