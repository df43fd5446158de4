/*
 * Creates, reads and uses Ed25519 keys through libsodium. makeKeyPair writes a private file (tag
 * plus base64 seed) and a .pub file (tag plus base64 public key). readSecretKey reads the private
 * file through readKeyFile and keyIn, then rebuilds libsodium's full 64-byte secret key from the
 * seed inside a SecretKey. readPublicKey accepts either kind of file, while readHeldKey accepts
 * only the public one. signatureLine signs a manifest body. checkSignature hands the image bytes
 * and the public keys to the kit's webimg_signature_check, with sodiumSha256 and
 * sodiumEd25519Verify as its callbacks.
 */
#include "core/signing.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>

#include "core/errno_text.h"
#include "core/errors.h"
#include "core/file_handle.h"
#include "core/path_text.h"

namespace {
// The public tag is not a prefix of the private one ("webup-ed25519 " against
// "webup-ed25519-private "), so a startsWith test on either tag tells the two kinds of file apart.
const QByteArray kPublicTag = "webup-ed25519 ";
const QByteArray kSecretTag = "webup-ed25519-private ";
// Only the seed is written to the private file; the first kSeedSize bytes of libsodium's 64-byte
// secret key are that seed.
constexpr qsizetype kSeedSize = crypto_sign_SEEDBYTES;
// A valid private file is 67 bytes: a 22-byte tag, 44 base64 characters for 32 bytes, and a
// newline. Reading one byte past this limit leaves any longer file with extra bytes, which keyIn's
// size check then refuses.
constexpr qsizetype kLongestKeyFile = 256;

// Throws, unlike sodiumStarted, because the callers here report errors as WebupError.
void startSodium() {
  if (sodium_init() < 0) throw WebupError("the crypto library (libsodium) cannot start");
}

QString shown(const QString &path) { return "'" + path + "'"; }

// The one line of a key file: its tag, the key in base64, a line end.
QByteArray keyLine(const QByteArray &tag, const unsigned char *key, qsizetype size) {
  return tag + QByteArray(reinterpret_cast<const char *>(key), size).toBase64() + '\n';
}

// O_EXCL makes open fail on any existing path, so nothing is replaced. The fsync and the checked
// close make success mean the bytes were written; a failure at any step throws.
void writeNew(const QByteArray &path, const QByteArray &bytes, mode_t mode) {
  FileHandle file(::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!file.isOpen() || !writeAll(file.get(), bytes) || ::fsync(file.get()) != 0 ||
      ::close(file.release()) != 0)
    throw WebupError(
        QStringLiteral("cannot write %1: %2").arg(shown(QFile::decodeName(path)), errnoText()));
}

// The key a file holds after `tag`, checked for its size.
QByteArray keyIn(const QString &path, const QByteArray &text, const QByteArray &tag,
                 qsizetype size) {
  // Only one trailing '\n' is dropped. A '\r' or extra text stays in the line and fails the strict
  // base64 decode.
  const QByteArray line = text.endsWith('\n') ? text.chopped(1) : text;
  const auto decoded =
      QByteArray::fromBase64Encoding(line.mid(tag.size()), QByteArray::AbortOnBase64DecodingErrors);
  // A wrong tag, a bad base64 decode and a wrong decoded size all give the same message.
  if (!line.startsWith(tag) || !decoded || decoded.decoded.size() != size)
    throw WebupError(shown(path) + " is not a webup key: make one with 'webup key new FILE'");
  return decoded.decoded;
}

// A key file's bytes, read through one descriptor so that what is checked is what is read.
QByteArray readKeyFile(const QString &path, bool secret) {
  // fstat and read use the same descriptor, so the type and mode that are checked belong to the
  // file that is read.
  FileHandle file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!file.isOpen() || ::fstat(file.get(), &st) != 0)
    throw WebupError(QStringLiteral("cannot read %1: %2").arg(shown(path), errnoText()));
  if (!S_ISREG(st.st_mode)) throw WebupError(shown(path) + " is not a file");
  QByteArray bytes(kLongestKeyFile + 1, Qt::Uninitialized);
  const ssize_t got = ::read(file.get(), bytes.data(), size_t(bytes.size()));
  if (got < 0) throw WebupError(QStringLiteral("cannot read %1: %2").arg(shown(path), errnoText()));
  bytes.truncate(got);
  // FILE.pub given for FILE: said as such, not as a private key to chmod.
  if (secret && bytes.startsWith(kPublicTag))
    throw WebupError(shown(path) +
                     " is a public key: signing takes the private key, FILE beside "
                     "FILE.pub");
  // Any group or other permission bit refuses the key. The buffer is wiped first, since it may
  // hold the seed. The mode is shown as four octal digits, e.g. 0644.
  if (secret && (st.st_mode & 077) != 0) {
    sodium_memzero(bytes.data(), size_t(bytes.size()));
    throw WebupError(QStringLiteral("%1: others may read this private key (mode %2): "
                                    "chmod 600 %1, or make a new one")
                         .arg(shown(path))
                         .arg(st.st_mode & 0777, 4, 8, QChar('0')));
  }
  return bytes;
}
}  // namespace

// Takes the first WEBIMG_KEY_ID_SIZE bytes of the digest, as hex, so the id has twice that many
// characters.
QByteArray keyId(const PublicKey &key) {
  return sha256Of(key.bytes).left(WEBIMG_KEY_ID_SIZE).toHex();
}

PublicKey makeKeyPair(const QString &path) {
  startSodium();
  const QByteArray secretPath = QFile::encodeName(path);
  const QByteArray publicPath = secretPath + ".pub";
  // Both paths are checked before anything is written. lstat also counts a dangling symlink as
  // existing.
  for (const QByteArray &target : {secretPath, publicPath}) {
    struct stat st {};
    if (::lstat(target.constData(), &st) == 0)
      throw WebupError(shown(QFile::decodeName(target)) +
                       " already exists: a key is never overwritten; give another name");
  }
  SecretKey key;
  unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
  // Fills all 64 bytes of the SecretKey's buffer, but only the seed half goes into the file line.
  crypto_sign_keypair(publicKey, const_cast<unsigned char *>(key.bytes()));
  QByteArray secretLine = keyLine(kSecretTag, key.bytes(), kSeedSize);
  try {
    // The private file is written first and its line is wiped right after. The outer catch wipes
    // it again when that write throws before the wipe.
    writeNew(secretPath, secretLine, 0600);
    sodium_memzero(secretLine.data(), size_t(secretLine.size()));
    try {
      writeNew(publicPath, keyLine(kPublicTag, publicKey, sizeof publicKey), 0644);
    } catch (const WebupError &) {
      ::unlink(secretPath.constData());
      throw;
    }
  } catch (const WebupError &) {
    sodium_memzero(secretLine.data(), size_t(secretLine.size()));
    throw;
  }
  return key.publicKey();
}

// Copies the key, then wipes the source, so only the new object holds it.
SecretKey::SecretKey(SecretKey &&other) noexcept {
  std::memcpy(bytes_, other.bytes_, sizeof bytes_);
  sodium_memzero(other.bytes_, sizeof other.bytes_);
}

SecretKey::~SecretKey() { sodium_memzero(bytes_, sizeof bytes_); }

// Bytes kSeedSize to 63 of libsodium's layout are the public key.
PublicKey SecretKey::publicKey() const {
  return {
      QByteArray(reinterpret_cast<const char *>(bytes_) + kSeedSize, crypto_sign_PUBLICKEYBYTES)};
}

SecretKey readSecretKey(const QString &path) {
  startSodium();
  QByteArray text = readKeyFile(path, true);
  SecretKey key;
  try {
    QByteArray seed = keyIn(path, text, kSecretTag, kSeedSize);
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    // Rebuilds the 64-byte secret key from the 32-byte seed. The public-key output is not used
    // here, since publicKey() reads the key from bytes_.
    crypto_sign_seed_keypair(publicKey, key.bytes_,
                             reinterpret_cast<const unsigned char *>(seed.constData()));
    sodium_memzero(seed.data(), size_t(seed.size()));
  } catch (const WebupError &) {
    // If keyIn throws, the read text is wiped here; the SecretKey's destructor wipes its own
    // buffer.
    sodium_memzero(text.data(), size_t(text.size()));
    throw;
  }
  sodium_memzero(text.data(), size_t(text.size()));
  return key;
}

PublicKey readPublicKey(const QString &path) {
  QByteArray text = readKeyFile(path, false);
  if (text.startsWith(kSecretTag)) {
    // The private key's file: read again as a private key is, with its mode checked.
    sodium_memzero(text.data(), size_t(text.size()));
    // The file is read a second time, this time with the private-key mode check.
    return readSecretKey(path).publicKey();
  }
  return {keyIn(path, text, kPublicTag, crypto_sign_PUBLICKEYBYTES)};
}

PublicKey readHeldKey(const QString &path) {
  QByteArray text = readKeyFile(path, false);
  if (text.startsWith(kSecretTag)) {
    sodium_memzero(text.data(), size_t(text.size()));
    throw WebupError(shown(path) + " is a private key: a device holds the public one, " +
                     shown(path + ".pub") + "; keep the private key where images are signed");
  }
  return {keyIn(path, text, kPublicTag, crypto_sign_PUBLICKEYBYTES)};
}

QByteArray signatureLine(const QByteArray &body, const SecretKey &key) {
  startSodium();
  unsigned char signature[crypto_sign_BYTES];
  crypto_sign_detached(signature, nullptr,
                       reinterpret_cast<const unsigned char *>(body.constData()),
                       quint64(body.size()), key.bytes());
  // The line opens with "]," to close an array left open at the end of body. It names the key id
  // and ends the object with "}\n"; the 64-byte signature becomes 128 hex characters.
  return "],\"key\":\"" + keyId(key.publicKey()) + "\",\"ed25519\":\"" +
         QByteArray(reinterpret_cast<const char *>(signature), sizeof signature).toHex() + "\"}\n";
}

int sodiumEd25519Verify(const uint8_t signature[WEBIMG_ED25519_SIGNATURE_SIZE],
                        const uint8_t *message, uint32_t length,
                        const uint8_t key[WEBIMG_ED25519_KEY_SIZE]) noexcept {
  // A library that cannot start verifies nothing: the image is refused, never taken.
  return sodiumStarted() && crypto_sign_verify_detached(signature, message, length, key) == 0;
}

SignatureCheck checkSignature(const ImageFile &image, const QList<PublicKey> &keys) {
  startSodium();
  const auto *bytes = reinterpret_cast<const uint8_t *>(image.bytes.constData());
  SignatureCheck check;
  webimg_manifest manifest{};
  webimg_signature signature{};
  // The key id is filled only when exactly one manifest is found and it carries a signature. The
  // verdict is computed either way.
  if (webimg_manifest_find(bytes, image.contents.length, &manifest) == 1 &&
      webimg_manifest_signature(&manifest, &signature))
    check.keyId =
        QByteArray(reinterpret_cast<const char *>(signature.key_id), 2 * WEBIMG_KEY_ID_SIZE);
  QByteArray held;
  // The keys are joined into one buffer of 32-byte entries, which is passed to the C call as an
  // array of key arrays.
  for (const PublicKey &key : keys) held += key.bytes;
  check.verdict = webimg_signature_check(
      bytes, image.contents.length,
      reinterpret_cast<const uint8_t(*)[WEBIMG_ED25519_KEY_SIZE]>(held.constData()),
      quint32(keys.size()), sodiumSha256, sodiumEd25519Verify);
  return check;
}
