/*
 * Keeps a fixed table of six commands, each a name, a one-line summary and its run, and answers
 * lookups and the usage text from it. findCommand gives null for a name that is not in the table.
 */
#include "cli/command.h"

namespace {
constexpr Command kCommands[] = {
    {"pack", "pack a folder into a web image", runPack},
    {"list", "list the files of a web image", runList},
    {"extract", "write the files of a web image into a folder", runExtract},
    {"upgrade", "send a web image to a device", runUpgrade},
    {"device", "run a device emulator that receives web images", runDevice},
    {"serve", "serve the pages of a web image or folder over HTTP", runServe},
};
}  // namespace

std::span<const Command> commands() { return kCommands; }

const Command *findCommand(const QString &name) {
  for (const Command &command : kCommands)
    if (name == QLatin1String(command.name)) return &command;
  return nullptr;
}

void printProgramUsage(QTextStream &to) {
  to << "Usage: webup [--ip HOST] [--port N]     open the window\n"
        "       webup COMMAND [OPTIONS]          run a command\n\n"
        "Commands:\n";
  for (const Command &command : kCommands)
    to << "  " << QString::fromLatin1(command.name).leftJustified(9) << command.summary << '\n';
  to << "\nRun 'webup COMMAND --help' for the options of a command.\n";
}
