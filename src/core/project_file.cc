/*
 * Reads, checks and writes webup.json project files. findProjectFile walks up from a folder to the
 * nearest one. readProjectFile reads at most 1 MiB and parses it as one JSON object. It checks
 * each key against the kKeys table, refusing an unknown key or a wrong type with a Refusal that
 * names the file. Values that name files are resolved against the file's own folder and must
 * exist. projectFileTemplate writes the same keys in the table's order.
 */
#include "core/project_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "core/errors.h"

const QString kProjectFileName = QStringLiteral("webup.json");

namespace {
// A project file is a few hundred bytes; anything near this is not one.
constexpr qint64 kLargestProjectFile = 1 << 20;

// The type checks typeProblem makes; Names is a string of one of two fixed values.
enum class Kind { Text, Flag, Texts, Counter, Names };

struct Key {
  const char *name;
  Kind kind;
  const char *allowed;  // what the refusal says it takes
};

// The keys in the order `webup init` writes them and the docs explain them.
constexpr Key kKeys[] = {
    {"folder", Kind::Text, "the folder to pack, relative to the file, or null"},
    {"start", Kind::Text, "a hexadecimal address as a string, such as \"10000\", or null"},
    {"max", Kind::Text, "a hexadecimal size as a string, such as \"20800\", or null"},
    {"names", Kind::Names, "\"gbk\" or \"utf-8\""},
    {"gzip", Kind::Flag, "true or false"},
    {"exclude", Kind::Texts, "a list of globs, such as [\"*.map\"]"},
    {"version", Kind::Text, "a text such as \"1.4.2\", or null"},
    {"compatible", Kind::Text, "a text such as \"acme-x1\", or null"},
    {"counter", Kind::Counter, "a whole number from 0 to 4294967295, or null"},
    {"retire", Kind::Texts, "a list of key ids"},
    {"sign", Kind::Text, "the private key's path, relative to the file, or null"},
    {"hosts", Kind::Text, "upgrade's hosts file, relative to the file, or null"},
    {"verify", Kind::Text, "upgrade's --then-verify URL template, or null"},
};

QString typeName(const QJsonValue &value) {
  switch (value.type()) {
    case QJsonValue::Null:
      return "null";
    case QJsonValue::Bool:
      return "true or false";
    case QJsonValue::Double:
      return "a number";
    case QJsonValue::String:
      return "a string";
    case QJsonValue::Array:
      return "a list";
    case QJsonValue::Object:
      return "an object";
    case QJsonValue::Undefined:
      return "nothing";
  }
  return "nothing";
}

QString keyList() {
  QStringList names;
  for (const Key &key : kKeys) names << QString::fromLatin1(key.name);
  return names.join(", ");
}

const Key *findKey(const QString &name) {
  for (const Key &key : kKeys)
    if (name == QLatin1String(key.name)) return &key;
  return nullptr;
}

// Why `value` does not fit `key`, or nothing.
std::optional<QString> typeProblem(const Key &key, const QJsonValue &value) {
  bool fits = false;
  switch (key.kind) {
    case Kind::Text:
      fits = value.isString();
      break;
    case Kind::Flag:
      fits = value.isBool();
      break;
    case Kind::Names:
      fits = value.isString() && (value.toString() == "gbk" || value.toString() == "utf-8");
      break;
    case Kind::Counter: {
      const double number = value.toDouble(-1);
      fits = value.isDouble() && number >= 0 && number <= 4294967295.0 &&
             number == double(quint64(number));
      break;
    }
    case Kind::Texts: {
      fits = value.isArray();
      // An empty list fits; one non-string item makes the whole list fail.
      for (const QJsonValue &item : value.toArray()) fits = fits && item.isString();
      break;
    }
  }
  if (fits) return std::nullopt;
  // Only for names is the refused string shown itself, as in "names" is "latin1"; it takes "gbk"
  // or "utf-8".
  const QString shown = value.isString() && key.kind == Kind::Names ? "\"" + value.toString() + "\""
                                                                    : typeName(value);
  return QStringLiteral("\"%1\" is %2; it takes %3").arg(key.name, shown, key.allowed);
}

QStringList texts(const QJsonValue &value) {
  QStringList list;
  for (const QJsonValue &item : value.toArray()) list << item.toString();
  return list;
}

QByteArray readSmallFile(const QString &path) {
  QFile file(path);
  // Checked before opening so that a folder or a missing path is refused as not a file.
  if (!QFileInfo(path).isFile()) throw WebupError(path + ": not a file");
  if (!file.open(QIODevice::ReadOnly)) throw WebupError(path + ": " + file.errorString());
  // One byte past the limit is read, so a longer file is told apart without reading all of it.
  const QByteArray bytes = file.read(kLargestProjectFile + 1);
  if (bytes.size() > kLargestProjectFile)
    throw WebupError(path + ": longer than 1 MiB, and no project file is");
  return bytes;
}
}  // namespace

bool ProjectFile::wantsManifest() const {
  // retire asks for a manifest only when it lists something; gzip, exclude, folder, hosts and
  // verify never do.
  return version || compatible || counter || (retire && !retire->isEmpty()) || sign;
}

std::optional<QString> findProjectFile(const QString &folder) {
  // Made absolute first so cdUp can climb past the folder given; the search ends at the root, and
  // the nearest file wins.
  QDir dir(QFileInfo(folder).absoluteFilePath());
  while (true) {
    const QString candidate = dir.filePath(kProjectFileName);
    if (QFileInfo(candidate).isFile()) return candidate;
    if (!dir.cdUp()) return std::nullopt;
  }
}

Parsed<ProjectFile> readProjectFile(const QString &path) {
  const QByteArray bytes = readSmallFile(path);
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
  if (error.error != QJsonParseError::NoError)
    return Refusal{QStringLiteral("%1: not JSON at byte %2: %3")
                       .arg(path)
                       .arg(error.offset)
                       .arg(error.errorString())};
  if (!document.isObject())
    return Refusal{path + ": holds no object; a project file is one object of " + keyList()};

  ProjectFile project;
  project.path = path;
  project.directory = QFileInfo(path).absolutePath();
  const QDir base(project.directory);
  const QJsonObject object = document.object();
  // QJsonObject keeps its keys sorted, so keys are checked alphabetically and the first refusal is
  // for the alphabetically first bad key.
  for (auto it = object.begin(); it != object.end(); ++it) {
    const Key *key = findKey(it.key());
    if (!key)
      return Refusal{QStringLiteral("%1: \"%2\" is no key of a project file; it takes %3")
                         .arg(path, it.key(), keyList())};
    const QJsonValue value = it.value();
    // A null value, for any key, leaves that member as ProjectFile starts it.
    if (value.isNull()) continue;
    if (const auto problem = typeProblem(*key, value)) return Refusal{path + ": " + *problem};

    const QString name = it.key();
    const QString text = value.toString();
    // Resolves text against the file's folder (an absolute path stays as it is) and cleans it;
    // folder must be a directory, while sign and hosts need only exist.
    const auto existing = [&](bool folder) -> Parsed<QString> {
      const QString absolute = QDir::cleanPath(base.absoluteFilePath(text));
      const QFileInfo info(absolute);
      if (folder ? info.isDir() : info.exists()) return absolute;
      return Refusal{QStringLiteral("%1: \"%2\" names %3, which is %4")
                         .arg(path, name, text, info.exists() ? "not a folder" : "not there")};
    };
    if (name == "folder" || name == "sign" || name == "hosts") {
      const Parsed<QString> found = existing(name == "folder");
      if (!found) return Refusal{found.reason()};
      (name == "folder" ? project.folder : name == "sign" ? project.sign : project.hosts) = *found;
    } else if (name == "start") {
      // start and max stay text here; nothing in this function reads them as numbers.
      project.start = text;
    } else if (name == "max") {
      project.max = text;
    } else if (name == "names") {
      project.names = text;
    } else if (name == "gzip") {
      project.gzip = value.toBool();
    } else if (name == "exclude") {
      project.exclude = texts(value);
    } else if (name == "version") {
      project.version = text;
    } else if (name == "compatible") {
      project.compatible = text;
    } else if (name == "counter") {
      // The range check above makes this cast exact.
      project.counter = quint32(value.toDouble());
    } else if (name == "retire") {
      project.retire = texts(value);
    } else if (name == "verify") {
      project.verify = text;
    }
  }
  return project;
}

QByteArray projectFileTemplate(const QString &folder) {
  // QJsonObject sorts its keys; the template is written by hand to keep the documented order.
  QByteArray out = "{\n";
  const auto line = [&out](const char *key, const QByteArray &value, bool last = false) {
    out += "  \"" + QByteArray(key) + "\": " + value + (last ? "\n" : ",\n");
  };
  // The folder goes through a one-item JSON array so it gets JSON's quoting and escaping; mid and
  // chopped remove the brackets, so a"b becomes "a\"b".
  line("folder",
       QJsonDocument(QJsonArray{folder}).toJson(QJsonDocument::Compact).mid(1).chopped(1));
  line("start", "null");
  line("max", "null");
  line("names", "\"gbk\"");
  line("gzip", "false");
  line("exclude", "[]");
  line("version", "null");
  line("compatible", "null");
  line("counter", "null");
  line("retire", "[]");
  line("sign", "null");
  line("hosts", "null");
  // The last key gets no comma, as JSON requires.
  line("verify", "null", true);
  out += "}\n";
  return out;
}
