#pragma once

#include <QString>

// English texts of the language-table keys the build reports. Kept here until the command line
// reads them from the language table.
QString statusText(const QString &key);
