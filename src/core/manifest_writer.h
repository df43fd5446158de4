#pragma once

// The manifest `pack --manifest` adds to an image, "/webimg.json": the start address, a version
// and the device it is for, then the stored name, size and SHA-256 of every other file, in the
// one canonical form of docs/manifest.md, so that the same folder gives the same bytes anywhere.

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>

#include "core/parsed.h"
#include "core/signing.h"
#include "core/stored_files.h"

// What the first line states beside the start, empty when not given; and the key that signs the
// manifest, when one does (shared: a repack of serve signs again with the key read once).
struct ManifestFields {
  QByteArray version;
  QByteArray compatible;
  std::shared_ptr<const SecretKey> signer{};
};

// The manifest's stored name.
extern const QByteArray kManifestName;

// Whether a stored name is the one a device's kit reads as the manifest (rooted or not).
bool isManifestName(const QByteArray &stored);

// A version or compatible text as given: 1 to 64 characters of printable ASCII without '"' and
// '\', which then stand in the manifest as they are. Refused, with what is allowed, otherwise.
Parsed<QByteArray> manifestText(const QString &text);

// The manifest's bytes for these files, in this order; each must hold its bytes. Signed by
// fields.signer, when there is one: the signature line closes it in place of "]}".
QByteArray manifestBytes(quint32 start, const ManifestFields &fields,
                         const QList<StoredFile> &files);

// The files with the manifest added as the last one, stored as it is. Every file not read yet is
// read first, as the pack would read it: one that is no longer what the scan saw refuses the
// pack (FileChanged), and so does a file already stored under the manifest's name
// (ManifestName). The totals count the manifest as any file. Throws WebupError when a file
// cannot be read.
StoredFiles withManifest(StoredFiles stored, const TFileListInfo &info, quint32 start,
                         const ManifestFields &fields);
