#pragma once

#include <QString>

// Where the window saves "1.bin": beside the program when the program's folder can be written (a
// build folder, an unpacked archive), as designed; otherwise, as for a program installed in
// /usr/bin, in the user's data folder $XDG_DATA_HOME/webup (by default ~/.local/share/webup),
QString binFolderFor(const QString &programFolder, bool programFolderWritable);

// binFolderFor the running program's folder; the data folder is made when it is missing.
QString defaultBinFolder();
