#pragma once

// Leaving files of a scanned folder out by name (`--exclude GLOB` of pack, serve and verify),
// and finding what version control keeps in a folder, which is packed as every file is unless
// it is left out.

#include <QByteArray>
#include <QList>

#include "core/scan.h"

// Whether `name` matches the glob `pattern`, both bytes, compared byte for byte whatever the
// locale: `*` matches any run of bytes, "/" among them, `?` any one byte, `[...]` one byte of the
// set (ranges such as `a-z`; `!` or `^` first negates it; `]` first is itself), and `\` takes
// the byte after it as it is. Every other byte matches itself, case and all. The whole name must
// match.
bool globMatches(const QByteArray &pattern, const QByteArray &name);

// The name a glob is matched against: the path under `pickedFolder` with a leading "/", as the
// file system spells it ("/index.htm", "/js/app.js.map"), whatever encoding stores it.
QByteArray excludeName(const QByteArray &pickedFolder, const QByteArray &path);

// Takes every listed file whose name matches one of `globs` out of the list and the total.
// Returns how many were taken out.
qsizetype leaveOutMatching(TFileListInfo &info, const QByteArray &pickedFolder,
                           const QList<QByteArray> &globs);

// A folder of version control's own (.git, .svn or .hg, at any depth; the outermost when they
// nest) and how many of the listed files lie under it.
struct VersionControlFolder {
  QByteArray name;  // as excludeName gives it, without a trailing "/": "/.git"
  qsizetype files = 0;
};
// In the order the list meets them.
QList<VersionControlFolder> versionControlFolders(const TFileListInfo &info,
                                                  const QByteArray &pickedFolder);
