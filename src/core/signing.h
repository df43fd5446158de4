#pragma once

// Ed25519 keys, and the signature an image's manifest carries (docs/manifest.md), by libsodium:
// nothing of the crypto is written here. A private key stays in its file and in this process's
// memory: no message, log or output ever holds it.

#include <QByteArray>
#include <QList>
#include <QString>

#include "core/image_files.h"
#include "core/sha256.h"
#include "webimg/webimg_sign.h"

struct PublicKey {
  QByteArray bytes;  // 32
};

// 16 hex digits: the first 8 bytes of the key's SHA-256, what every command names a key by, and
// what a signed manifest names its key by.
QByteArray keyId(const PublicKey &key);

// Writes a new key pair: `path`, the private key, made with mode 0600, and path + ".pub". Never
// overwrites: throws WebupError, writing nothing, when either exists or cannot be made.
PublicKey makeKeyPair(const QString &path);

// A public key from its .pub file, or the public half of a private key's file (checked as
// readSecretKey checks it). Throws WebupError naming the file and what is wrong with it.
PublicKey readPublicKey(const QString &path);
// A public key that a device holds (--key FILE.pub): only from its .pub file. A private key's
// file is refused, naming FILE.pub, so that no private key is copied where the public one goes.
PublicKey readHeldKey(const QString &path);

// A private key in memory, wiped when it goes.
class SecretKey {
 public:
  SecretKey() = default;
  SecretKey(const SecretKey &) = delete;
  SecretKey &operator=(const SecretKey &) = delete;
  SecretKey(SecretKey &&other) noexcept;
  ~SecretKey();
  const unsigned char *bytes() const { return bytes_; }  // libsodium's 64: seed, then public key
  PublicKey publicKey() const;

 private:
  friend SecretKey readSecretKey(const QString &path);
  unsigned char bytes_[64] = {};
};

// Refused (WebupError) when others may read or write the file, as ssh refuses such a key, or
// when it is not a key of this form.
SecretKey readSecretKey(const QString &path);

// The last line of a signed manifest whose other lines are `body`.
QByteArray signatureLine(const QByteArray &body, const SecretKey &key);

// What a device holding `keys` finds of the image's signature (the kit's rule), with the id the
// signature names when it carries one.
struct SignatureCheck {
  webimg_signature_verdict verdict = WEBIMG_SIGNATURE_NONE;
  QByteArray keyId;
};
SignatureCheck checkSignature(const ImageFile &image, const QList<PublicKey> &keys);

// libsodium's Ed25519 verify, as the kit takes one. The kit's C calls it, so it throws nothing:
// a library that cannot start verifies no signature.
int sodiumEd25519Verify(const uint8_t signature[WEBIMG_ED25519_SIGNATURE_SIZE],
                        const uint8_t *message, uint32_t length,
                        const uint8_t key[WEBIMG_ED25519_KEY_SIZE]) noexcept;
