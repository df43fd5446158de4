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

// The value of a hexadecimal option (see readHexValue); nothing, after a usage error naming the
// option, when it is not a hexadecimal number of 32 bits.
std::optional<quint32> hexOption(const QCommandLineParser &parser, const QString &name,
                                 CommandIo &io, const QString &command, int &exitCode);

// The folder argument of pack and verify as a folder picker gives it: trimmed, no trailing "/"
// unless it is the root. Nothing, after the reason on stderr, when it is empty (bad usage),
// missing or not a folder (failed).
std::optional<QByteArray> folderFrom(const QString &argument, CommandIo &io, const QString &command,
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

// The whole of an image file, or of standard input for "-"; throws WebupError
// "Cannot open file ..." when it cannot be read.
QByteArray readImageFile(const QString &path, CommandIo &io);
QByteArray readImageFile(const QString &path);  // a file only: "-" is a file named "-"

// Prints "webup COMMAND: message" on stderr and returns ExitFailed.
int failure(CommandIo &io, const QString &command, const QString &message);
