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
}  // namespace

QString signedText(const QByteArray &keyId) {
  // Read from an image, the id may be any bytes: its controls never reach a terminal.
  return "signed by " + escapedText(QString::fromLatin1(keyId));
}

QString signatureText(const SignatureCheck &check) {
  return check.keyId.isEmpty() ? QStringLiteral("not signed") : signedText(check.keyId);
}

std::optional<QString> signatureProblem(const QString &image, const SignatureCheck &check,
                                        const QList<PublicKey> &keys) {
  const QString holding = "a device that holds " + givenKeys(keys) + " refuses it";
  switch (check.verdict) {
    case WEBIMG_SIGNATURE_OK:
      return std::nullopt;
    case WEBIMG_SIGNATURE_NONE:
      return image + " is not signed: " + holding + "; pack it with --sign";
    case WEBIMG_SIGNATURE_OTHER_KEY:
      return image + " is " + signatureText(check) + ", not by " + givenKeys(keys) + ": " + holding;
    case WEBIMG_SIGNATURE_BAD:
      break;
  }
  return image + ": its signature by " + escapedText(QString::fromLatin1(check.keyId)) +
         " does not match its manifest, which changed after signing (or the signature did): " +
         holding;
}

std::optional<QString> checkGivenKeys(const QString &image, const ImageFile &read,
                                      const QList<PublicKey> &keys, QTextStream &out) {
  if (keys.isEmpty()) return std::nullopt;
  const SignatureCheck check = checkSignature(read, keys);
  const std::optional<QString> problem = signatureProblem(image, check, keys);
  if (!problem) out << signatureText(check) << ": its signature matches a key given\n";
  return problem;
}
