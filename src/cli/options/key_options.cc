#include "cli/options/key_options.h"

#include "core/errors.h"

QCommandLineOption keyOption(const QString &description) {
  return QCommandLineOption("key", description, "FILE.pub");
}

QList<PublicKey> keysFrom(OptionReader &read) {
  QList<PublicKey> keys;
  for (const QString &path : read.texts("key")) {
    if (!read.ok()) break;
    try {
      keys << readHeldKey(path);
    } catch (const WebupError &error) {
      read.fail(error.message());
    }
  }
  return keys;
}
