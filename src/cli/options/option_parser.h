#pragma once

#include <QCommandLineParser>
#include <optional>

#include "cli/command.h"
#include "cli/text/error_line.h"

// Gives the parser the command's arguments and options from its row, parses its arguments
// (args[0] is the command's name) and answers --help from the row. Returns the exit code when the
// command must end here: 0 after help, 2 on bad usage (the reason and a hint go to stderr). Returns
// nothing when the command may go on. An option given an empty value is bad usage, whatever the
// option. The help ends with the examples, one command line each.
std::optional<int> parseCommandLine(QCommandLineParser &parser, const QStringList &args,
                                    CommandIo &io, const Command &command);
