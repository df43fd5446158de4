#pragma once

// --key FILE.pub of verify and upgrade: the public keys a device holds, given once each, as a
// device takes them (so that a key can be replaced in the field).

#include <QCommandLineOption>
#include <QList>

#include "cli/options/option_reader.h"
#include "core/signing.h"

QCommandLineOption keyOption(const QString &description);
// Each key given, read by readHeldKey (a private key is refused); empty without --key, or after
// a problem the reader has found. Throws WebupError with the reason when a file is no key or
// cannot be read.
QList<PublicKey> keysFrom(OptionReader &read);
