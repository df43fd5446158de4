#pragma once

// The references of a page that need the internet: a device on a closed LAN shows the page
// broken when it loads a script, a style or a font from elsewhere. Read, and no more than this
// is guessed:
// - HTML (.htm, .html): `src` of any element, `href` of <link>, and the CSS and JavaScript of
//   inline <style> and <script> elements; comments skipped;
// - CSS (.css, and inline styles): `url(...)` and `@import`; comments skipped;
// - JavaScript (.js, .mjs, .cjs, and inline scripts): `import ... from "URL"`, `import "URL"`,
//   `import("URL")` and `export ... from "URL"`; comments skipped, strings read as strings.
// A reference needs the internet when it starts with `http:`, `https:` or `//` (a scheme-relative
// URL goes wherever the page came from, which for a device's page is the device, yet a build
// that writes one means a host elsewhere); `data:`, `blob:` and relative paths never do.

#include <QByteArray>
#include <QList>
#include <QString>

#include "core/scan.h"

struct OnlineReference {
  int line = 0;  // 1-based, in the file as stored on disk
  QString url;
};

// The references of one file's bytes, by its name (the extension decides how it is read).
QList<OnlineReference> onlineReferences(const QByteArray &name, const QByteArray &bytes);

// Whether a reference's target is outside the device, by the rule above.
bool needsInternet(QStringView url);

// The references of every listed file of the kinds above, in the scan's order. A file that
// cannot be read throws WebupError, as the pack would.
struct FileReference {
  QByteArray name;  // under the folder, as --exclude names it: "/index.htm"
  OnlineReference reference;
};
QList<FileReference> onlineReferencesIn(const QByteArray &pickedFolder, const TFileListInfo &info);
