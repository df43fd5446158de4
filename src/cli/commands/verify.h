#pragma once

// What `webup verify` takes, shared with its live half in commands/net/, which asks a web server
// instead of reading a folder.

#include <QCommandLineParser>
#include <optional>

#include "cli/command.h"

void addVerifyOptions(QCommandLineParser &parser);
// parseCommandLine with verify's synopsis, description and examples.
std::optional<int> parseVerifyHelp(QCommandLineParser &parser, const QStringList &args,
                                   CommandIo &io);
// The second argument names a web server ("http://..."), not a folder.
bool isServerUrl(const QString &text);
