#pragma once

#include <QString>
#include <optional>

// A port as the command line takes it, in --port, --host HOST:PORT and --hosts files alike:
// decimal, or hexadecimal after $, x or 0x, from 1 to 65535. Nothing, with the reason in `why`
// ("'70000' is not a number from 1 to 65535"), when it is not one.
std::optional<int> readPortValue(const QString &text, QString &why);
