#pragma once

#include <QByteArray>
#include <optional>

// Regular files read in place: mapped read-only rather than copied into fresh memory, for the
// commands that only read an image and end (list, verify, diff, extract, upgrade). The mapping
// stays until the process ends.
//
// A file that another program shortens while it is mapped would end the process with SIGBUS at
// the first page past its new end. Instead, that page reads as zeros and the change is noted:
// the read stays within the length the file had, and the command says, when it ends, that what
// it read cannot be trusted (mappedFileChanged()).

// The bytes of the open regular file fd, of this size, as a view into a mapping (a change to the
// array copies it first). Nothing when it cannot be mapped: the caller reads it instead.
std::optional<QByteArray> mapWholeFile(int fd, qint64 size, const QByteArray &path);

// The path of a mapped file that became shorter while it was read, if one did.
std::optional<QByteArray> mappedFileChanged();
