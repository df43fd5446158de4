#include "cli/text/output_text.h"

QString fileRow(quint32 dataAddr, quint64 size, const QString &name) {
  return QStringLiteral("%1 %2  ").arg(dataAddr, 8, 16, QChar('0')).toUpper().arg(size, 10) + name +
         '\n';
}

QString jsonString(const QString &text) {
  QString out = "\"";
  for (const QChar c : text) {
    if (c == '"' || c == '\\')
      out += '\\' + QString(c);
    else if (c.unicode() < 0x20)
      out += QStringLiteral("\\u%1").arg(int(c.unicode()), 4, 16, QChar('0'));
    else
      out += c;
  }
  return out + '"';
}

QString jsonFile(const QByteArray &stored, NameEncoding names, quint32 nameAddr, quint32 dataAddr,
                 quint64 size) {
  const QString hex = decodedName(stored, names)
                          ? QString()
                          : ", \"nameHex\": \"" + QString::fromLatin1(stored.toHex()) + '"';
  // One pass: a "%2" in a name stays as it is.
  return QStringLiteral("{\"name\": %1%2, \"nameAddr\": %3, \"dataAddr\": %4, \"size\": %5}")
      .arg(jsonString(displayName(stored, names)), hex, QString::number(nameAddr),
           QString::number(dataAddr), QString::number(size));
}
