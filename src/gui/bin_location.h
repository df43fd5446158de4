#pragma once

#include <QString>

// Where the window saves "1.bin": beside the program when the program's folder can be written (a
// build folder, an unpacked archive), as designed; otherwise, and always for a program installed
// in a system folder such as /usr/bin (root may write there, but a package owns it), in the
// user's data folder $XDG_DATA_HOME/webup (by default ~/.local/share/webup).
QString binFolderFor(const QString &programFolder, bool programFolderWritable);

// A bin folder of an installed tree: /bin, /sbin, or bin or sbin under usr or usr/local, also in
// a tree unpacked elsewhere, as a package would lay it out.
bool isSystemProgramFolder(const QString &folder);

// binFolderFor the running program's folder; the data folder is made when it is missing.
QString defaultBinFolder();
