#pragma once

#include <QByteArray>

// An image of `size` bytes in which every block differs from its neighbours, so a block sent from
// the wrong offset or a byte out of place shows in a comparison. `seed` makes a second image.
QByteArray patternImage(qint64 size, int seed = 0);
