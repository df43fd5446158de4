#include "cli/options/key_options.h"

QCommandLineOption keyOption(const QString &description) {
  return QCommandLineOption("key", description, "FILE.pub");
}

QList<PublicKey> keysFrom(OptionReader &read) {
  QList<PublicKey> keys;
  if (!read.ok()) return keys;  // the problem found first is the one said
  for (const QString &path : read.texts("key")) keys << readHeldKey(path);
  return keys;
}
