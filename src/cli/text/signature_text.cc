/*
 * Words an image's signature, and why a device holding given keys refuses it. checkGivenKeys asks
 * deviceVerdict for the verdict such a device reaches. When verdict.byManifest() holds,
 * signatureAlone reruns only the signature check. signatureProblem then maps the verdict to a
 * sentence, or to nothing.
 */
#include "cli/text/signature_text.h"

#include <QStringList>

#include "cli/text/shown_text.h"

namespace {
// "the key ID" or "the keys ID1, ID2": what the user gave, by the ids `webup key show` prints.
QString givenKeys(const QList<PublicKey> &keys) {
  QStringList ids;
  for (const PublicKey &key : keys) ids << QString::fromLatin1(keyId(key));
  return (keys.size() == 1 ? "the key " : "the keys ") + ids.join(", ");
}

// A manifest the device refuses first is said with the files (verify's rows): the signature's
// own check tells what it is worth as it stands.
DeviceVerdict signatureAlone(const ImageFile &read, const QList<PublicKey> &keys,
                             const QByteArray &claimed) {
  DeviceVerdict verdict;
  // The claimed id is carried over so that the texts can still name it.
  verdict.checkedKeys = true;
  verdict.keyId = claimed;
  // A value outside these four leaves verdict.verdict as DeviceVerdict starts it.
  switch (checkSignature(read, keys).verdict) {
    case WEBIMG_SIGNATURE_OK:
      verdict.verdict = WEBIMG_ADMIT_OK;
      break;
    case WEBIMG_SIGNATURE_NONE:
      verdict.verdict = WEBIMG_ADMIT_UNSIGNED;
      break;
    case WEBIMG_SIGNATURE_OTHER_KEY:
      verdict.verdict = WEBIMG_ADMIT_OTHER_KEY;
      break;
    case WEBIMG_SIGNATURE_BAD:
      verdict.verdict = WEBIMG_ADMIT_BAD_SIGNATURE;
      break;
  }
  return verdict;
}
}  // namespace

QString signedText(const QByteArray &keyId) {
  // Read from an image, the id may be any bytes: its controls never reach a terminal.
  return "signed by " + escapedText(QString::fromLatin1(keyId));
}

QString signatureText(const DeviceVerdict &verdict) {
  if (verdict.keyId.isEmpty()) return QStringLiteral("not signed");
  return verdict.signerChecked() ? signedText(verdict.keyId)
                                 : "claims to be " + signedText(verdict.keyId);
}

std::optional<QString> signatureProblem(const QString &image, const DeviceVerdict &verdict,
                                        const QList<PublicKey> &keys) {
  // Built once up front, because every refusal sentence below ends with it.
  const QString holding = "a device that holds " + givenKeys(keys) + " refuses it";
  // The key id comes from the image, so it is escaped before it can reach a terminal.
  const QString id = escapedText(QString::fromLatin1(verdict.keyId));
  switch (verdict.verdict) {
    case WEBIMG_ADMIT_OK:
    case WEBIMG_ADMIT_BAD_IMAGE:
    case WEBIMG_ADMIT_BAD_MANIFEST:
    case WEBIMG_ADMIT_BAD_HASH:
    case WEBIMG_ADMIT_INCOMPATIBLE:
      // These verdicts are not the signature step's to explain: a pass, or a refusal for the
      // image, manifest, hash or compatibility, so no signature sentence applies.
      return std::nullopt;
    case WEBIMG_ADMIT_UNSIGNED:
      return image + " is not signed: " + holding + "; pack it with --sign";
    case WEBIMG_ADMIT_MANIFEST_PLACE:
      return image + ": its signed manifest is not the last file, stored as /webimg.json, where " +
             "pack puts it: " + holding;
    case WEBIMG_ADMIT_OTHER_KEY:
      return image + " claims to be " + signedText(verdict.keyId) + ", not by " + givenKeys(keys) +
             ": " + holding;
    case WEBIMG_ADMIT_BAD_SIGNATURE:
      break;
  }
  // Reached by BAD_SIGNATURE, and by any verdict the switch does not list.
  return image + ": its signature by " + id +
         " does not match its manifest, which changed after signing (or the signature did): " +
         holding;
}

std::optional<QString> checkGivenKeys(const QString &image, const ImageFile &read,
                                      const QList<PublicKey> &keys, QTextStream &out) {
  if (keys.isEmpty()) return std::nullopt;
  DeviceVerdict verdict = deviceVerdict(read, {{}, {}, false, keys});
  // A manifest refusal would hide what the signature is worth, so the signature is judged on its
  // own, keeping the claimed id.
  if (verdict.byManifest()) verdict = signatureAlone(read, keys, verdict.keyId);
  const std::optional<QString> problem = signatureProblem(image, verdict, keys);
  // Success is printed here; a refusal is returned for the caller to report.
  if (!problem) out << signatureText(verdict) << ": its signature matches a key given\n";
  return problem;
}
