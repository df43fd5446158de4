#pragma once

#include <QByteArray>
#include <QList>

#include "support/http_fetch.h"

// The answer rule for gzip forms as one table, run against the kit, `webup serve` and the lwIP
// device alike: an image that holds a page raw (/raw.css), only gzip-compressed (/gz.css.gz),
// both (/both.css and /both.css.gz), and a folder's index gzip-compressed (/d/index.htm.gz),
// each asked for with the Accept-Encoding values clients send.

// The image, laid out for 0x10000.
QByteArray gzipAnswerImage();

// The rows of a _data(): path, accept (QList<QByteArray>: each Accept-Encoding line, none for
// no header), status, type, encoding and vary (empty: no such header), body (of a GET).
void gzipAnswerRows();

// The current row, as its test fetches it.
struct GzipAnswerRow {
  QByteArray path;
  QList<QByteArray> accept;
  int status = 0;
  QByteArray type, encoding, vary, body;
};
GzipAnswerRow gzipAnswerRow();

// A GET of the row's path with its Accept-Encoding lines, ending with Connection: close.
QByteArray gzipAnswerRequest(const QByteArray &path, const QList<QByteArray> &accept);

// Compares an answer as it came over HTTP with the current row: status, Content-Type,
// Content-Encoding, Vary, Content-Length and the body's bytes.
void compareWithRow(const HttpReply &reply);
