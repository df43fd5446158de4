#pragma once

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

// Why parsing failed, in the command line's words, for the commands and the window alike: an
// unknown option quoted as typed, dashes and all ("unknown option '--bogus'"), "--start needs a
// value", "--json takes no value". args[0] is the program's or the command's name.
QString optionProblem(const QCommandLineParser &parser, const QStringList &args);
