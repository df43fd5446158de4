/*
 * Turns an error number into the system's message, locally decoded.
 */
#include "core/errno_text.h"

#include <cstring>

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }
