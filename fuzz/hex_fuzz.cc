// Any text as a hexadecimal number: a value equal to what the text says, or the exact refusal.
#include <cstdlib>

#include "core/errors.h"
#include "core/hex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
  try {
    const quint32 value = HexStrToInt(text);
    // Whatever was accepted must read back the same way through Qt's own parser.
    QString digits = text.startsWith('$') ? text.mid(1) : text;
    bool ok = false;
    const qulonglong expected = digits.isEmpty() ? 0 : digits.toULongLong(&ok, 16);
    if (!digits.isEmpty() && (!ok || expected != value)) std::abort();
  } catch (const WebupError &e) {
    const QString prefix = text.startsWith('$') ? QString() : QStringLiteral("$");
    if (e.message() != QStringLiteral("'%1' is not a valid integer value").arg(prefix + text))
      std::abort();
  }
  return 0;
}
