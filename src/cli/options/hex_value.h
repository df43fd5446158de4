#pragma once

#include <QString>
#include <optional>

// How the command line reads an address or a size: hexadecimal, written bare ("10000"), after
// "$" ("$10000") or after "0x" ("0x10000"), up to FFFFFFFF. The window keeps its own reading.
struct HexValue {
  std::optional<quint32> value;
  bool tooLarge = false;  // hexadecimal, but above FFFFFFFF
};
HexValue readHexValue(const QString &text);

// The reason a value is refused, naming the option as typed:
// "--start: '0x1g' is not a hexadecimal number".
QString hexValueProblem(const QString &option, const QString &text, const HexValue &read);
