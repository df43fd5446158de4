/*
 * Formats one file for listings: a text row with a hex address and a right-aligned size, and a
 * JSON object.
 */
#include "cli/text/output_text.h"

#include "core/hex.h"

QString fileRow(quint32 dataAddr, quint64 size, const QString &name, const QString &after) {
  return hexAddress(dataAddr) + ' ' + QStringLiteral("%1").arg(size, 10) + "  " + name + after +
         '\n';
}

JsonObject jsonFile(const QByteArray &stored, NameEncoding names, quint32 nameAddr,
                    quint32 dataAddr, quint64 size) {
  JsonObject file;
  file.string("name", displayName(stored, names));
  // Only a name that does not decode gets nameHex, the lowercase hex of its stored bytes.
  if (!decodedName(stored, names)) file.string("nameHex", QString::fromLatin1(stored.toHex()));
  return file.number("nameAddr", nameAddr).number("dataAddr", dataAddr).number("size", size);
}
