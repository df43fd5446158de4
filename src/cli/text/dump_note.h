#pragma once

#include <QString>

#include "core/image_dump.h"

// What follows the image in a dump, in words: "after the image: 132,416 bytes, all erased
// (0xFF)" or "after the image: 132,416 bytes, 1,024 of them not erased".
QString afterImageText(const DumpSplit &split);
