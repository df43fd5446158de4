#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

#include "core/stored_name.h"

// The files of a GBK image that no link in a page reaches on a device (reachableByLink), named
// with what to do; nothing when every name is reached. A browser asks for a link's name in
// UTF-8, so a GBK name outside ASCII is packed faithfully and yet never served to a browser.
std::optional<QString> unreachableNamesNote(const QList<QByteArray> &storedNames,
                                            NameEncoding names);
