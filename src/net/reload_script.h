#pragma once

// What `webup serve --reload` adds to a page so that the browser shows each new pack at once:
// a script that listens on serve's own event stream and reloads when the image has changed
// since the page was served. Only serve adds it, only to what a browser loads as a page: never
// to an image, to the emulator's pages, or to an answer that `verify` compares.

#include <QByteArray>
#include <QList>

#include "core/image_site.h"

// Serve's own path for the event stream. It is answered before the image is looked at: a file
// stored under this name is not reachable while --reload is on.
inline constexpr char kReloadPath[] = "/.webup/reload";

// Whether a request is for a page a browser shows: its Accept lines name text/html, as a
// browser's page load does. A script's fetch() (*/*), verify and curl name none of it.
bool asksForPage(const QList<QByteArray> &accept);

// Whether `response` is a page the script can go into: 200, HTML, sent as stored (a page sent
// gzip-compressed is left as it is: the browser reloads it by hand).
bool takesReloadScript(const SiteResponse &response);

// `response` with the script in front of its last </body> (or at its end), for the image of
// `generation`. Its ETag goes: it names the stored bytes, and these are not them.
SiteResponse withReloadScript(SiteResponse response, quint64 generation);

// One event of the stream: the generation of the image now served.
QByteArray reloadEvent(quint64 generation);
