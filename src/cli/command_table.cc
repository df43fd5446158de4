// The table of commands: what `webup --help` lists, what `webup help` and the front door look up.
#include <algorithm>
#include <vector>

#include "cli/command.h"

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

// Letters inserted, removed or changed to turn one word into the other.
qsizetype editDistance(const QString &a, const QString &b) {
  std::vector<qsizetype> row(b.size() + 1);
  for (qsizetype j = 0; j <= b.size(); ++j) row[j] = j;
  for (qsizetype i = 1; i <= a.size(); ++i) {
    qsizetype diagonal = row[0];
    row[0] = i;
    for (qsizetype j = 1; j <= b.size(); ++j) {
      const qsizetype above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
      diagonal = above;
    }
  }
  return row[b.size()];
}
}  // namespace

std::span<const Command> commands() { return kCommands; }

const Command *findCommand(const QString &name) {
  for (const Command &command : kCommands)
    if (name == QLatin1String(command.name)) return &command;
  return nullptr;
}

const Command *nearestCommand(const QString &name) {
  const QString typed = name.toLower();
  const Command *best = nullptr;
  qsizetype bestDistance = 3;  // more than two slips is another word
  for (const Command &command : kCommands) {
    const QString candidate = QLatin1String(command.name);
    // "ext" is the start of one command only: that is the one meant.
    const qsizetype distance =
        typed.size() >= 2 && candidate.startsWith(typed) ? 0 : editDistance(typed, candidate);
    if (distance < bestDistance && distance < candidate.size() - 1) {
      best = &command;
      bestDistance = distance;
    }
  }
  return best;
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
