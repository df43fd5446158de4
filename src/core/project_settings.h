#pragma once

// What a project file asks of a pack, checked as the command line checks its flags: the window
// builds with it, and `pack` takes it where no flag says otherwise.

#include <QByteArray>
#include <QList>
#include <optional>

#include "core/manifest_writer.h"
#include "core/parsed.h"
#include "core/project_file.h"
#include "core/stored_name.h"

struct PackSettings {
  NameEncoding names = NameEncoding::Gbk;
  bool gzip = false;
  QList<QByteArray> excludes;
  std::optional<ManifestFields> manifest;  // when a key implies one
};

// The file's settings, or the refusal naming the file and the key. A private key named by "sign"
// is read here: one that others may read, or that is no key, throws WebupError as --sign does.
Parsed<PackSettings> packSettings(const ProjectFile &project);
