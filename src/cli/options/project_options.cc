#include "cli/options/project_options.h"

#include <QDir>
#include <QFileInfo>

#include "cli/options/hex_value.h"
#include "core/manifest_writer.h"
#include "core/project_file.h"

namespace {
bool hasOption(const Command &command, const QString &name) {
  for (const QCommandLineOption &option : command.options)
    if (option.names().contains(name)) return true;
  return false;
}

// A value the command's reader would refuse, refused here already, so that the message names
// the file and the key rather than a flag nobody typed.
std::optional<QString> valueProblem(const QString &key, const QString &value) {
  if (key == "start" || key == "max") {
    const Parsed<quint32> number = readHexValue(value);
    if (!number) return number.reason();
  }
  if (key == "version" || key == "compatible") {
    const Parsed<QByteArray> text = manifestText(value);
    if (!text) return text.reason();
  }
  return std::nullopt;
}
}  // namespace

QCommandLineOption noProjectOption() {
  return {"no-project", "Read no project file (webup.json), even where one is found."};
}

Parsed<std::optional<ProjectArguments>> projectArguments(const Command &command,
                                                         const QCommandLineParser &parsed) {
  if (command.projectKeys.isEmpty() || !hasOption(command, "no-project") ||
      parsed.isSet("no-project"))
    return std::optional<ProjectArguments>{};
  const QStringList positional = parsed.positionalArguments();
  const bool takesFolder = command.projectKeys.contains("folder");
  // An image to serve is no folder to pack: its settings are in it already.
  if (takesFolder && !positional.isEmpty() && !QFileInfo(positional.first()).isDir())
    return std::optional<ProjectArguments>{};
  const QString from =
      takesFolder && !positional.isEmpty() ? positional.first() : QDir::currentPath();
  const std::optional<QString> path = findProjectFile(from);
  if (!path) return std::optional<ProjectArguments>{};
  const Parsed<ProjectFile> read = readProjectFile(*path);
  if (!read) return Refusal{read.reason()};
  const ProjectFile &project = *read;

  QStringList extra;
  const auto refuse = [&](const QString &key, const QString &why) {
    return Refusal{QStringLiteral("%1: \"%2\": %3").arg(*path, key, why)};
  };
  // Each key the command takes, with what it holds; unset keys are left out.
  const auto text = [](const std::optional<QString> &value) {
    return value ? QStringList{*value} : QStringList{};
  };
  const QList<std::pair<QString, QStringList>> keys = {
      {"start", text(project.start)},
      {"max", text(project.max)},
      {"names", text(project.names)},
      {"gzip", project.gzip.value_or(false) ? QStringList{QString()} : QStringList{}},
      {"exclude", project.exclude.value_or(QStringList{})},
      {"version", text(project.version)},
      {"compatible", text(project.compatible)},
      {"counter", project.counter ? QStringList{QString::number(*project.counter)} : QStringList{}},
      {"retire", project.retire.value_or(QStringList{})},
      {"sign", text(project.sign)},
      {"hosts", text(project.hosts)},
      {"verify", text(project.verify)},
  };
  for (const auto &[key, values] : keys) {
    if (values.isEmpty() || !command.projectKeys.contains(key)) continue;
    const QString option = key == "verify" ? "then-verify" : key;
    if (!hasOption(command, option))
      return refuse(
          key, QStringLiteral("webup %1 of this version has no --%2").arg(command.name, option));
    if (parsed.isSet(option)) continue;  // the flag wins
    // One device or a bench: a device named on the command line needs no hosts file.
    if (key == "hosts" && parsed.isSet("host")) continue;
    for (const QString &value : values) {
      if (const auto problem = valueProblem(key, value)) return refuse(key, *problem);
      extra << "--" + option;
      if (!value.isNull()) extra << value;
    }
  }
  std::optional<QString> folder;
  if (takesFolder && positional.isEmpty()) {
    if (!project.folder)
      return Refusal{*path + ": names no \"folder\"; give the folder, or set \"folder\" in it"};
    folder = *project.folder;
  }
  extra << "--no-project";  // read once: a hand-over to webup-net reads it no more
  return std::optional<ProjectArguments>{ProjectArguments{*path, extra, folder}};
}
