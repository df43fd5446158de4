/*
 * Builds manifest JSON by string concatenation and lays it out as the last file, /webimg.json, of
 * an image. manifestOf() writes one line per file with its name, size and SHA-256. manifestImage()
 * and signedManifestImage() pass that text to imageWithManifest(), which appends the manifest
 * entry and calls layoutImage().
 */
#include "support/manifest_image.h"

#include <QCryptographicHash>

QByteArray sha256Hex(const QByteArray &bytes) {
  return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

QByteArray manifestLine(const QByteArray &name, qsizetype size, const QByteArray &hash) {
  // The name is inserted exactly as given, so any escaping must already be in it.
  return "{\"name\":\"" + name + "\",\"size\":" + QByteArray::number(size) + ",\"sha256\":\"" +
         hash + "\"}";
}

QByteArray manifestOf(const QList<ImageFileBytes> &files, quint32 start, const ManifestText &text) {
  QByteArrayList lines;
  for (const ImageFileBytes &file : files)
    lines << manifestLine(file.name, file.content.size(), sha256Hex(file.content));
  // An empty list gives "files":[\n]}\n, with no blank line inside the brackets.
  return "{\"webimg\":1,\"start\":" + QByteArray::number(start) + ",\"version\":\"" + text.version +
         "\",\"compatible\":\"" + text.compatible + "\",\"files\":[\n" + lines.join(",\n") +
         (lines.isEmpty() ? "" : "\n") + "]}\n";
}

QByteArray imageWithManifest(const QList<ImageFileBytes> &files, const QByteArray &manifest,
                             quint32 start) {
  QList<ImageFileBytes> all = files;
  all.append({"/webimg.json", manifest});
  return layoutImage(start, all);
}

QByteArray manifestImage(const QList<ImageFileBytes> &files, quint32 start,
                         const ManifestText &text) {
  return imageWithManifest(files, manifestOf(files, start, text), start);
}

QByteArray signedManifestImage(const QList<ImageFileBytes> &files, quint32 start,
                               const SecretKey &key, const ManifestText &text) {
  // chopped(3) drops the closing "]}\n" but keeps the newline after the last file line; the text
  // from signatureLine() takes the closing's place.
  const QByteArray body = manifestOf(files, start, text).chopped(3);
  return imageWithManifest(files, body + signatureLine(body, key), start);
}
