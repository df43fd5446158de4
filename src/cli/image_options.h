#pragma once

// Options and helpers that pack, list and extract share.

#include <QByteArray>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <optional>

#include "cli/command.h"
#include "core/stored_name.h"

QCommandLineOption namesOption();
QCommandLineOption startOption(const QString &description);

// The --names value; nothing (after a usage error on stderr) when it is neither gbk nor utf-8.
std::optional<NameEncoding> namesFrom(const QCommandLineParser &parser, CommandIo &io,
                                      const QString &command, int &exitCode);

// A hexadecimal option value through HexStrToInt; a bad number is bad usage and prints the
// conversion message.
std::optional<quint32> hexFrom(const QString &text, CommandIo &io, const QString &command,
                               int &exitCode);

// How list and extract read an image: the address it was laid out for (worked out from the image
// when not given) and how its names are encoded.
struct ImageReading {
  std::optional<quint32> start;
  NameEncoding names = NameEncoding::Gbk;
};
void addImageReadingOptions(QCommandLineParser &parser);
// Nothing (after a usage error on stderr) when a value is wrong.
std::optional<ImageReading> imageReadingFrom(const QCommandLineParser &parser, CommandIo &io,
                                             const QString &command, int &exitCode);

// The whole of an image file; throws WebupError "Cannot open file ..." when it cannot be read.
QByteArray readImageFile(const QString &path);

// Prints "webup COMMAND: message" on stderr and returns ExitFailed.
int failure(CommandIo &io, const QString &command, const QString &message);
