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

// Whether `response` is a page the script can go into: 200, HTML, sent as stored or in its gzip
// form.
bool takesReloadScript(const SiteResponse &response);

// Where the script goes in a page: where nothing of the page's own can have begun, so that no
// script, comment or attribute of it swallows the script. That is past a byte-order mark, white
// space, comments and the doctype that may open the page (before the doctype, a page would be
// drawn in quirks mode), and past a <meta charset> the browser finds in the first 1,024 bytes,
// which the script must not push out of them.
qsizetype reloadScriptPlace(const QByteArray &page);

// `response` with the script at reloadScriptPlace(), for the image of `generation`; a gzip form
// is inflated, given it and deflated again (the image keeps its bytes), and left as it is when
// it does not inflate. Its ETag goes: it names the stored bytes, and these are not them.
SiteResponse withReloadScript(SiteResponse response, quint64 generation);

// One event of the stream: the generation of the image now served.
QByteArray reloadEvent(quint64 generation);
