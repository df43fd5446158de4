#pragma once

// Options and helpers that pack, list and extract share.

#include <QByteArray>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <optional>

#include "cli/command.h"
#include "core/image_dump.h"
#include "core/image_reader.h"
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

// How list, verify and extract read an image: the address it was laid out for (worked out from
// the image when not given), how its names are encoded, and whether the file is a dump.
struct ImageReading {
  std::optional<quint32> start;
  NameEncoding names = NameEncoding::Gbk;
  bool dump = false;  // the image lies at the front of a longer file (--dump)
};
void addImageReadingOptions(QCommandLineParser &parser);
// Nothing (after a usage error on stderr) when a value is wrong.
std::optional<ImageReading> imageReadingFrom(const QCommandLineParser &parser, CommandIo &io,
                                             const QString &command, int &exitCode);

// An image read from its file as ImageReading says.
struct ImageFile {
  QByteArray bytes;  // the whole file: the image, then in a dump what followed it
  ImageContents contents;
  std::optional<DumpSplit> dump;  // with --dump
};
// The image of an IMAGE argument. Nothing, after the reason on stderr, when it cannot be read or
// is not valid (failed), or when a dump needs --start (bad usage). A file that holds an image and
// then more is refused without --dump, and the refusal says so.
std::optional<ImageFile> imageFrom(const QString &path, const ImageReading &reading, CommandIo &io,
                                   const QString &command, int &exitCode);
// For a dump, "webup COMMAND: note: after the image: ..." on stderr, where no script reads it.
void noteAfterImage(CommandIo &io, const QString &command, const ImageFile &image);

// The whole of an image file, or of standard input for "-"; throws WebupError
// "Cannot open file ..." when it cannot be read.
QByteArray readImageFile(const QString &path, CommandIo &io);
QByteArray readImageFile(const QString &path);  // a file only: "-" is a file named "-"

// Prints "webup COMMAND: message" on stderr and returns ExitFailed.
int failure(CommandIo &io, const QString &command, const QString &message);
