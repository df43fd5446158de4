#pragma once

#include <QCommandLineParser>
#include <optional>

#include "cli/command.h"
#include "core/stored_name.h"

// Reads a command's option values by their kind and keeps the first problem: once one is found,
// every later read answers nothing and says nothing. A parse function reads every option in
// turn and checks ok() once, at the end; the user sees the first problem in the order read, with
// the command's own words ("webup CMD: --count: 'x' is not a number from 1 to 1000").
class OptionReader {
 public:
  // arguments: the command line as typed, the command's name first (what a hand-over passes on).
  OptionReader(const QCommandLineParser &parser, CommandIo &io, QString command,
               QStringList arguments = {});

  bool ok() const { return code_ == ExitOk; }
  int code() const { return code_; }
  const QString &command() const { return command_; }
  CommandIo &io() const { return io_; }
  const QStringList &arguments() const { return arguments_; }

  // Bad usage with this reason, unless a problem came before.
  void refuse(const QString &reason);
  // A failure (exit 1), such as a file that cannot be opened, unless a problem came before.
  void fail(const QString &reason);

  bool isSet(const QString &name) const { return parser_.isSet(name); }
  QString text(const QString &name) const { return parser_.value(name); }
  QStringList texts(const QString &name) const { return parser_.values(name); }
  QStringList positional() const { return parser_.positionalArguments(); }

  // "--NAME is missing" when the option is not given.
  void require(const QString &name);
  // "--NAME goes with --OTHER" when NAME is given without OTHER.
  void goesWith(const QString &name, const QString &other);

  // A hexadecimal value of 32 bits (see readHexValue); nothing when the option is not given.
  std::optional<quint32> hex(const QString &name);
  // A whole number from low to high, its default when not given:
  // "--NAME: 'TEXT' is not WHAT from LOW to HIGH", WHAT such as "a number of milliseconds".
  qint64 number(const QString &name, qint64 low, qint64 high, const QString &what = "a number");
  // --names: gbk or utf-8.
  NameEncoding names();

  // The project file whose settings the front door added, or empty.
  const QString &projectFile() const { return projectFile_; }
  void setProjectFile(const QString &path) { projectFile_ = path; }

 private:
  const QCommandLineParser &parser_;
  CommandIo &io_;
  QString command_;
  QStringList arguments_;
  QString projectFile_;
  int code_ = ExitOk;
};
