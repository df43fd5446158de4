#pragma once

// The Content-Type a small device server gives a file, from its name's extension alone.

#include <QByteArray>

// "text/html" for /index.htm, "application/octet-stream" for anything not a web type. Letters of
// the extension are compared without case; no charset is added, the bytes are sent as stored.
QByteArray contentTypeFor(const QByteArray &name);
