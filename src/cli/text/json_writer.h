#pragma once

#include <QString>
#include <QStringList>
#include <concepts>
#include <optional>

// JSON as webup prints it: keys in the order written, which is the order users read them in,
// ", " between members and items, ": " after a key, nothing inside the brackets:
//   {"name": "/a.htm", "size": 12, "files": [1, 2]}
// Every text goes in escaped and whole; none passes through a template.

// A string in JSON: quotes, backslashes and control characters escaped.
QString jsonString(const QString &text);

class JsonObject;

class JsonArray {
 public:
  JsonArray &add(const JsonObject &item);
  QString text() const { return '[' + items_.join(", ") + ']'; }

 private:
  QStringList items_;
};

class JsonObject {
 public:
  JsonObject &string(const char *key, const QString &text) { return raw(key, jsonString(text)); }
  // null when there is none.
  JsonObject &stringOrNull(const char *key, const std::optional<QString> &text) {
    return text ? string(key, *text) : raw(key, QStringLiteral("null"));
  }
  template <std::integral N>
  JsonObject &number(const char *key, N value) {
    return raw(key, QString::number(value));
  }
  // null when there is none.
  template <std::integral N>
  JsonObject &number(const char *key, std::optional<N> value) {
    return raw(key, value ? QString::number(*value) : QStringLiteral("null"));
  }
  // As a QTextStream writes a double: six significant digits, no trailing zeros.
  JsonObject &number(const char *key, double value);
  // With exactly `decimals` digits after the point: 1.500.
  JsonObject &fixed(const char *key, double value, int decimals);
  JsonObject &boolean(const char *key, bool value);
  // null when there is none.
  JsonObject &boolean(const char *key, std::optional<bool> value);
  JsonObject &object(const char *key, const JsonObject &value) { return raw(key, value.text()); }
  JsonObject &array(const char *key, const JsonArray &value) { return raw(key, value.text()); }
  // null when there is none.
  JsonObject &objectOrNull(const char *key, const std::optional<JsonObject> &value) {
    return raw(key, value ? value->text() : QStringLiteral("null"));
  }
  // The members of `other` after these.
  JsonObject &append(const JsonObject &other);

  QString text() const { return '{' + members_.join(", ") + '}'; }

 private:
  JsonObject &raw(const char *key, const QString &json);
  QStringList members_;
};
