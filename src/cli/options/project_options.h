#pragma once

// A project file (core/project_file.h) as arguments: the front door appends, for every key the
// command takes and the command line left unset, the option the key is named after, so that
// each value is read, checked and worded by the command's own option reader, and flags win.

#include <QCommandLineParser>
#include <QStringList>
#include <optional>

#include "cli/command.h"
#include "core/parsed.h"

struct ProjectArguments {
  QString path;                   // the project file used
  QStringList options;            // with their values; the last is --no-project
  std::optional<QString> folder;  // the folder argument, when the command line gave none
};

// Nothing when the command reads no project file, --no-project is given, or none is found
// (from the command's folder argument, or the current folder); the refusal names the file and
// the key when the file is at fault. Throws WebupError when it cannot be read.
Parsed<std::optional<ProjectArguments>> projectArguments(const Command &command,
                                                         const QCommandLineParser &parsed);

// --no-project, for the rows of the commands that read one.
QCommandLineOption noProjectOption();
