/*
 * Builds JSON text piece by piece: each member is kept as a finished "key": value string, and
 * arrays hold their items' text.
 */
#include "cli/text/json_writer.h"

#include <QTextStream>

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

JsonArray &JsonArray::add(const JsonObject &item) {
  items_ << item.text();
  return *this;
}

JsonObject &JsonObject::number(const char *key, double value) {
  QString text;
  // QTextStream's default formatting keeps at most six significant digits and prints 2.0 as "2".
  QTextStream(&text) << value;
  return raw(key, text);
}

JsonObject &JsonObject::fixed(const char *key, double value, int decimals) {
  return raw(key, QString::number(value, 'f', decimals));
}

JsonObject &JsonObject::boolean(const char *key, bool value) {
  return raw(key, value ? QStringLiteral("true") : QStringLiteral("false"));
}

JsonObject &JsonObject::boolean(const char *key, std::optional<bool> value) {
  return value ? boolean(key, *value) : raw(key, QStringLiteral("null"));
}

JsonObject &JsonObject::append(const JsonObject &other) {
  // The other object's members follow these, and a key present in both appears twice.
  members_ << other.members_;
  return *this;
}

JsonObject &JsonObject::raw(const char *key, const QString &json) {
  // Keys are read as Latin-1 and escaped like any string.
  members_ << jsonString(QString::fromLatin1(key)) + ": " + json;
  return *this;
}
