#pragma once

// The temporary files that webup's saves write beside their target and rename into place. They
// carry one recognisable name, so that a scan never packs one: not a save running beside it,
// and not one left behind by a save that was killed. A save holds an exclusive lock on its
// temporary for as long as it writes, which tells a live one from a stale one.

#include <QByteArray>

// The mkostemp pattern for a temporary in `folder` (empty, or ending in "/").
QByteArray temporaryPattern(const QByteArray &folder);

// ".webup-" and six letters or digits: what temporaryPattern makes.
bool isOwnTemporaryName(const QByteArray &name);

// Marks the open temporary as being written, until it is closed.
void holdTemporary(int fd);

// True when no save holds the temporary at `path`: a save stopped before it could tidy up.
bool isStaleTemporary(const QByteArray &path);
