// The table of commands: what `webup --help` lists, what `webup help` and the front door look up.
// A new command is one file in commands/ that defines its row, and one line here.
#include "cli/command.h"
#include "cli/options/nearest_word.h"

extern const Command packCommand, listCommand, extractCommand, verifyCommand, diffCommand,
    upgradeCommand, deviceCommand, serveCommand, keyCommand, initCommand;

namespace {
// In the order `webup --help` lists them.
const Command *const kCommands[] = {&packCommand, &listCommand,    &extractCommand, &verifyCommand,
                                    &diffCommand, &upgradeCommand, &deviceCommand,  &serveCommand,
                                    &keyCommand,  &initCommand};
}  // namespace

bool alwaysTalks(const QCommandLineParser &) { return true; }

std::span<const Command *const> commands() { return kCommands; }

const Command *findCommand(const QString &name) {
  for (const Command *command : kCommands)
    if (name == QLatin1String(command->name)) return command;
  return nullptr;
}

const Command *nearestCommand(const QString &name) {
  QStringList names;
  for (const Command *command : kCommands) names << QLatin1String(command->name);
  const std::optional<QString> near = nearestWord(name, names);
  return near ? findCommand(*near) : nullptr;
}

void printProgramUsage(QTextStream &to) {
  to << "Usage: webup [--ip HOST] [--port N]     open the window\n"
        "       webup COMMAND [OPTIONS]          run a command\n"
        "       webup help [COMMAND]             this text, or the options of a command\n"
        "       webup -V | --version             print the version\n\n"
        "Commands:\n";
  for (const Command *command : kCommands)
    to << "  " << QString::fromLatin1(command->name).leftJustified(9) << command->summary << '\n';
  to << "\nRun 'webup help COMMAND' or 'webup COMMAND --help' for the options of a command.\n";
}
