/*
 * Builds the "/webimg.json" manifest and adds it to a packed file list. manifestText checks a
 * version or compatible text, manifestBytes writes a header object and then one line per file with
 * its name, size and SHA-256, and withManifest ties them together. withManifest refuses a file
 * already taking the manifest's name, reads every file whose bytes are not held yet, and only then
 * calls manifestBytes, since that dereferences each file's bytes.
 */
#include "core/manifest_writer.h"

#include <QFile>

#include "core/file_read.h"
#include "core/gzip_form.h"
#include "core/sha256.h"
#include "webimg/webimg_manifest.h"

const QByteArray kManifestName = "/" WEBIMG_MANIFEST_NAME;

namespace {
StoredFiles refuse(PackOutcome outcome, const QByteArray &path) {
  StoredFiles stored;
  stored.outcome = outcome;
  stored.detail = QFile::decodeName(path);
  return stored;
}

// A stored name as a JSON string: the bytes as stored but for '"', '\' and the controls, so that
// a name stored in GBK is GBK here too.
QByteArray jsonName(const QByteArray &name) {
  QByteArray json = "\"";
  for (const char c : name) {
    if (quint8(c) < 0x20)
      json += "\\u00" + QByteArray::number(quint8(c), 16).rightJustified(2, '0');
    else if (c == '"' || c == '\\')
      json += QByteArray("\\") + c;
    else
      json += c;
  }
  return json + '"';
}
}  // namespace

bool isManifestName(const QByteArray &stored) { return rootedName(stored) == kManifestName; }

Parsed<QByteArray> manifestText(const QString &text) {
  const QString allowed = QStringLiteral("1 to %1 characters of printable ASCII, without \" or \\")
                              .arg(WEBIMG_MANIFEST_TEXT_MAX);
  if (text.isEmpty()) return Refusal{"it is empty; give " + allowed};
  if (text.size() > qsizetype(WEBIMG_MANIFEST_TEXT_MAX))
    return Refusal{
        QStringLiteral("it is %1 characters long; give %2").arg(text.size()).arg(allowed)};
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if (u >= 0x20 && u <= 0x7E && c != '"' && c != '\\') continue;
    // A visible character such as '"' is shown quoted; anything else as a code point, so "é" reads
    // "U+00E9".
    const QString shown = u > 0x20 && u < 0x7F
                              ? QStringLiteral("'%1'").arg(c)
                              : QStringLiteral("U+%1").arg(quint16(u), 4, 16, QChar('0')).toUpper();
    return Refusal{shown + " cannot stand in the manifest; give " + allowed};
  }
  // Each character checked is in 0x20..0x7E, so toLatin1 gives one byte per character.
  return text.toLatin1();
}

QByteArray manifestBytes(quint32 start, const ManifestFields &fields,
                         const QList<StoredFile> &files) {
  QByteArray json = "{\"webimg\":" + QByteArray::number(WEBIMG_MANIFEST_FORMAT) +
                    ",\"start\":" + QByteArray::number(start) + ",\"version\":\"" + fields.version +
                    "\",\"compatible\":\"" + fields.compatible + "\",\"files\":[\n";
  for (qsizetype k = 0; k < files.size(); ++k) {
    const QByteArray &bytes = *files[k].bytes;
    json += "{\"name\":" + jsonName(files[k].name) +
            ",\"size\":" + QByteArray::number(bytes.size()) + ",\"sha256\":\"" +
            sha256Of(bytes).toHex() + "\"}" + (k + 1 < files.size() ? ",\n" : "\n");
  }
  if (!fields.signer) return json + "]}\n";
  // The signature is made over everything up to the last file line and takes the place of the
  // closing "]}".
  return json + signatureLine(json, *fields.signer);
}

StoredFiles withManifest(StoredFiles stored, const TFileListInfo &info, quint32 start,
                         const ManifestFields &fields) {
  if (stored.outcome != PackOutcome::Packed) return stored;
  // By the name before compression: webimg.json stored as webimg.json.gz takes it too.
  for (const StoredFile &file : stored.files)
    if (isManifestName(file.gzip ? gzipSourceName(file.name).value_or(file.name) : file.name))
      return refuse(PackOutcome::ManifestName, file.path);
  // Scanned entries are matched by index, so they are checked against only when both counts agree.
  const bool scanned = info.Scanned.size() == stored.files.size();
  quint64 total = 0;
  for (qsizetype k = 0; k < stored.files.size(); ++k) {
    StoredFile &file = stored.files[k];
    if (!file.bytes) {
      file.bytes = readWhole(file.path, scanned ? &info.Scanned[k] : nullptr);
      if (!file.bytes) return refuse(PackOutcome::FileChanged, file.path);
      file.rawSize = file.bytes->size();
    }
    total += quint64(file.size());
  }
  QByteArray manifest = manifestBytes(start, fields, stored.files);
  const qint64 size = manifest.size();
  // Appended after its bytes are made, the manifest lists no entry for itself.
  stored.files.append({kManifestName, kManifestName, size, std::move(manifest), false});
  stored.total = total + quint64(size);
  stored.rawTotal += quint64(size);  // stored as it is: nothing saved on it
  return stored;
}
