#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// The word of `words` that a mistyped one most likely meant: the only one it begins (two letters
// at least), or the one at most two slips away (a letter inserted, removed or changed), and
// never a word so short that two slips make it any other. Nothing when none is close.
std::optional<QString> nearestWord(const QString &typed, const QStringList &words);
