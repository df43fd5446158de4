#pragma once

#include <QString>
#include <cerrno>

// What the system says of an error number, as every message of webup quotes it: "No such file or
// directory". Called as errnoText() right after the failing call, it reads errno there.
QString errnoText(int error = errno);
