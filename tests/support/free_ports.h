#pragma once

#include <QtGlobal>

// The first of `count` consecutive ports on 127.0.0.1 that are free now, below the ephemeral
// ports that clients take; 0 when there are none.
quint16 freePorts(int count);
