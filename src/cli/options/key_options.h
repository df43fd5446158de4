#pragma once

// --key FILE.pub of verify and upgrade: the public keys a device holds, given once each, as a
// device takes them (so that a key can be replaced in the field).

#include <QCommandLineOption>
#include <QList>

#include "cli/options/option_reader.h"
#include "core/signing.h"

QCommandLineOption keyOption(const QString &description);
// Each key given, read by readHeldKey (a private key is refused); empty without --key. A file that
// is no key, or cannot be read, is a failure with its reason.
QList<PublicKey> keysFrom(OptionReader &read);
