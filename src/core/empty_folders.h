#pragma once

#include <QByteArray>
#include <QList>

// The folders under dir (whose path ends in "/") that hold no file at any depth, so that a pack
// puts nothing of them into the image; only the outermost of such folders, in scan order, as
// full paths ending in "/". Links are followed as the scan follows them.
QList<QByteArray> emptyFolders(const QByteArray &dir);
