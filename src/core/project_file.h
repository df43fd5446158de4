#pragma once

// A project's settings beside its sources: `webup.json`, found in the folder packed or the
// nearest folder above it, as git finds `.git` (build tools empty their output folder, so the
// file lives beside it, not in it). One JSON object whose keys are the command line's own
// option names; read strictly: an unknown key or a wrong type is refused, naming the file, the
// key and what is allowed. A key set to null is as if it were absent. Paths in it are relative
// to the file's folder. The file is never packed.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

#include "core/parsed.h"

extern const QString kProjectFileName;  // "webup.json"

struct ProjectFile {
  QString path;                       // the file read, as found
  QString directory;                  // its folder, the base of its relative paths
  std::optional<QString> folder;      // the folder to pack, made absolute
  std::optional<QString> start, max;  // hexadecimal texts, read as --start and --max read them
  std::optional<QString> names;       // "gbk" or "utf-8"
  std::optional<bool> gzip;
  std::optional<QStringList> exclude;
  std::optional<QString> version, compatible;
  std::optional<quint32> counter;
  std::optional<QStringList> retire;
  std::optional<QString> sign;    // the private key, made absolute
  std::optional<QString> hosts;   // upgrade's hosts file, made absolute
  std::optional<QString> verify;  // upgrade's --then-verify URL template

  // Whether a manifest is asked for: --version, --compatible, --counter, --retire and --sign
  // each imply one, as on the command line.
  bool wantsManifest() const;
};

// The nearest `webup.json` in `folder` or above it, or nothing. Stops at the file system's root.
std::optional<QString> findProjectFile(const QString &folder);

// The settings of the file at `path`. A file that cannot be read throws WebupError; one that is
// not a project file as described above is refused with the reason ("webup.json: "gzip" is a
// string; it takes true or false").
Parsed<ProjectFile> readProjectFile(const QString &path);

// The file `webup init` writes: every key, at its default or null where it has none, in the
// order the docs explain them.
QByteArray projectFileTemplate(const QString &folder);
