#pragma once

#include <QString>

#include "support/temp_tree.h"

// The browser fixture (tests/fixtures/browser_site) as a gzip site in `tree`: each text file
// stored only as NAME.gz, made by zlib, the picture as it is. Returns the folder.
QString gzipBrowserSite(TempTree &tree);
