#pragma once

#include <QString>

// The program's version as major.minor.release ("1.1.0"), compiled in from the CMake project
// version; empty when the build carries no version.
QString GetAppVersion();

// The window caption: the title text, " V", then the version. An empty version leaves the caption
// ending in " V", which still tells the user that the build carries no version.
QString captionWithVersion(const QString &title, const QString &version);
