#pragma once

#include <QByteArray>
#include <QProcess>

// The lines a long-running webup prints on its standard output, read as they come.

// The next line, without its end; empty once the process has ended or after `ms` without one.
QByteArray nextLine(QProcess &process, int ms = 20000);
// The next line that starts with `prefix`, skipping the others; empty when none comes.
QByteArray lineStarting(QProcess &process, const QByteArray &prefix);
