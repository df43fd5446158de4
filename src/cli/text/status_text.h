#pragma once

#include <QString>

// The English text of a language-table key, for the command line's messages.
QString statusText(const QString &key);
