#include "cli/options/port_value.h"

#include "core/errors.h"
#include "core/port_text.h"

std::optional<int> readPortValue(const QString &text, QString &why) {
  try {
    // The window's reading, so that a port means the same in both; only the words are ours.
    if (const int port = readPortText(text); isValidPort(port)) return port;
  } catch (const WebupError &) {
  }
  why = QStringLiteral("'%1' is not a number from 1 to 65535").arg(text);
  return std::nullopt;
}
