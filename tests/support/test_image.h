#pragma once

#include <QByteArray>

// An image of `size` bytes in which every block differs from its neighbours, so a block sent from
// the wrong offset or a byte out of place shows in a comparison. `seed` makes a second image.
QByteArray patternImage(qint64 size, int seed = 0);

// Crafted bytes in which every length is worth a walk: the word 16 bytes before each multiple of
// 4 names the first name of an image of that length, as the reader's and the dump's guesses
// look for, and NULs are far apart, so that each walk runs long before it fails.
QByteArray everyLengthACandidate(qsizetype size);
