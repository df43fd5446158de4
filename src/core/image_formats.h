#pragma once

#include <QByteArray>

#include "core/parsed.h"

// An image in the forms a factory line and a firmware take it, beside the plain bytes of 1.bin:
//   Intel HEX, as J-Link, OpenOCD and the vendors' programmers flash it: the image at its start
//   address in data records of 16 bytes (a record never crosses a 64 KiB boundary), an extended
//   linear address record before the first and at each 64 KiB boundary, then the end record;
//   C99 source, as a firmware that ships default pages compiles it: the image as a
//   `const uint8_t webup_image[]`, with `webup_image_length` and `webup_image_start`.
enum class ImageFormat { Binary, IntelHex, CSource };

QByteArray intelHex(const QByteArray &image, quint32 start);
QByteArray cSource(const QByteArray &image, quint32 start);

struct HexImage {
  quint32 start = 0;
  QByteArray bytes;
};
// Whether the bytes are written as Intel HEX (a first line ":" and hex digits), which
// readIntelHex must then read: a binary image never starts so.
bool looksLikeIntelHex(const QByteArray &text);
// The one run of bytes a HEX file holds, at its address: data records (00), extended segment
// (02) and linear (04) addresses, start addresses (03, 05: not part of the image) and the end
// record (01), each line's checksum checked. Refused: a line out of the format, a record after
// the end or none at all, records that leave a hole or overlap (an image is one run).
Parsed<HexImage> readIntelHex(const QByteArray &text);
