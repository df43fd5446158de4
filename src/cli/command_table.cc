// The table of commands: what `webup --help` lists, what `webup help` and the front door look up.
#include "cli/command.h"
#include "cli/options/nearest_word.h"

namespace {
constexpr Command kCommands[] = {
    {"pack", "pack a folder into a web image (--dry-run: plan it)", Needs::QtCore, runPack},
    {"list", "list the files of a web image", Needs::QtCore, runList},
    {"extract", "write the files of a web image into a folder", Needs::QtCore, runExtract},
    {"verify", "compare a web image with a folder or a web server", Needs::QtCore, runVerify},
    {"diff", "say what changed between two web images", Needs::QtCore, runDiff},
    {"upgrade", "send a web image to a device", Needs::QtNetwork, nullptr},
    {"device", "run a device emulator that receives web images", Needs::QtNetwork, nullptr},
    {"serve", "serve the pages of a web image or folder over HTTP", Needs::QtNetwork, nullptr},
};
}  // namespace

std::span<const Command> commands() { return kCommands; }

const Command *findCommand(const QString &name) {
  for (const Command &command : kCommands)
    if (name == QLatin1String(command.name)) return &command;
  return nullptr;
}

const Command *nearestCommand(const QString &name) {
  QStringList names;
  for (const Command &command : kCommands) names << QLatin1String(command.name);
  const std::optional<QString> near = nearestWord(name, names);
  return near ? findCommand(*near) : nullptr;
}

void printProgramUsage(QTextStream &to) {
  to << "Usage: webup [--ip HOST] [--port N]     open the window\n"
        "       webup COMMAND [OPTIONS]          run a command\n"
        "       webup help [COMMAND]             this text, or the options of a command\n"
        "       webup -V | --version             print the version\n\n"
        "Commands:\n";
  for (const Command &command : kCommands)
    to << "  " << QString::fromLatin1(command.name).leftJustified(9) << command.summary << '\n';
  to << "\nRun 'webup help COMMAND' or 'webup COMMAND --help' for the options of a command.\n";
}
