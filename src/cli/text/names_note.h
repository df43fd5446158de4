#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

#include "core/stored_name.h"

// An image packed with --names utf-8 and read as GBK lists mojibake, and nothing fails. Its
// names tell: every one outside ASCII is valid UTF-8, and read as GBK one of them is no text
// at all, or only characters a name rarely holds (outside GB2312's symbols and hanzi). Then
// the note names one and points at --names utf-8; nothing otherwise, or when read as UTF-8.
std::optional<QString> utf8NamesNote(const QList<QByteArray> &storedNames, NameEncoding names);
