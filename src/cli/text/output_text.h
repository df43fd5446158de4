#pragma once

#include <QByteArray>
#include <QString>

#include "cli/text/json_writer.h"
#include "core/stored_name.h"

// Lines that list, pack --dry-run and verify print alike.

// One row of a file: its content's device address in hexadecimal, its size, its name, then
// `after` when there is more to say of it.
QString fileRow(quint32 dataAddr, quint64 size, const QString &name, const QString &after = {});

// {"name", "nameAddr", "dataAddr", "size"}; a name that does not decode adds "nameHex", its
// stored bytes, after "name" (where they show as U+FFFD), so that no two names merge.
JsonObject jsonFile(const QByteArray &stored, NameEncoding names, quint32 nameAddr,
                    quint32 dataAddr, quint64 size);
