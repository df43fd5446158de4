/*
 * Turns a project file's settings into pack settings: names, gzip and exclude globs carry over
 * directly, and manifest fields are built only when some key implies a manifest. A counter or a
 * non-empty retire list is refused. Version and compatible texts pass through manifestText, and
 * any refusal names the file and the key.
 */
#include "core/project_settings.h"

#include <QFile>

#include "core/signing.h"

Parsed<PackSettings> packSettings(const ProjectFile &project) {
  PackSettings settings;
  // Any value but "utf-8" gives Gbk.
  if (project.names)
    settings.names = *project.names == "utf-8" ? NameEncoding::Utf8 : NameEncoding::Gbk;
  settings.gzip = project.gzip.value_or(false);
  for (const QString &glob : project.exclude.value_or(QStringList{}))
    settings.excludes << glob.toUtf8();
  if (!project.wantsManifest()) return settings;

  // Until the manifest carries them, a counter or a retired key asked for is refused rather
  // than left out unseen.
  if (project.counter) return Refusal{project.path + ": \"counter\": this webup writes no counter"};
  // An empty list retires nothing, so it passes.
  if (project.retire && !project.retire->isEmpty())
    return Refusal{project.path + ": \"retire\": this webup retires no keys"};
  ManifestFields fields;
  // Each tuple pairs the key's name for the refusal with the value read and the field it fills; an
  // absent key leaves its field untouched.
  for (const auto &[key, given, field] :
       {std::tuple{"version", &project.version, &fields.version},
        std::tuple{"compatible", &project.compatible, &fields.compatible}}) {
    if (!*given) continue;
    const Parsed<QByteArray> text = manifestText(**given);
    if (!text)
      return Refusal{QStringLiteral("%1: \"%2\": %3").arg(project.path, key, text.reason())};
    *field = *text;
  }
  if (project.sign) fields.signer = std::make_shared<const SecretKey>(readSecretKey(*project.sign));
  settings.manifest = std::move(fields);
  return settings;
}
