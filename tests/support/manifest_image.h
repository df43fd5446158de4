#pragma once

// Images that hold a manifest, built by the form of docs/manifest.md here in the tests, not by
// webup's writer, so that a test of a reader does not lean on the code it would catch.

#include <QByteArray>
#include <QList>

#include "core/signing.h"
#include "support/layout_image.h"

struct ManifestText {
  QByteArray version = "1.4.2";
  QByteArray compatible = "acme-x1";
};

// 64 lower-case hex digits.
QByteArray sha256Hex(const QByteArray &bytes);

// One file's line, without what ends it; `name` as the manifest writes it (escaped).
QByteArray manifestLine(const QByteArray &name, qsizetype size, const QByteArray &hash);

// The manifest listing `files` (names needing no escape) for an image laid out at `start`.
QByteArray manifestOf(const QList<ImageFileBytes> &files, quint32 start,
                      const ManifestText &text = {});

// `files`, then "/webimg.json" holding `manifest`, laid out at `start`.
QByteArray imageWithManifest(const QList<ImageFileBytes> &files, const QByteArray &manifest,
                             quint32 start);
// The same with the manifest that lists them.
QByteArray manifestImage(const QList<ImageFileBytes> &files, quint32 start,
                         const ManifestText &text = {});
// The same with the manifest signed by `key`, as pack writes it: its closing line replaced.
QByteArray signedManifestImage(const QList<ImageFileBytes> &files, quint32 start,
                               const SecretKey &key, const ManifestText &text = {});
