#pragma once

#include <QString>

// Lines that list, pack --dry-run and verify print alike.

// One row of a file: its content's device address in hexadecimal, its size, its name.
QString fileRow(quint32 dataAddr, quint64 size, const QString &name);

// JSON pieces printed by hand, so that keys keep the order users read them in.
QString jsonString(const QString &text);
QString jsonFile(const QString &name, quint32 nameAddr, quint32 dataAddr, quint64 size);
