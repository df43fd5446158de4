#pragma once

#include <QByteArray>
#include <QList>

#include "support/http_fetch.h"

// The answer rule's validators as one table, run against the kit, `webup serve` and the lwIP
// device alike: an image with a manifest that holds a page raw (/index.htm), one only
// gzip-compressed (/app.js.gz) and the manifest itself, each asked for with the If-None-Match
// values clients send, and values out of the grammar.

// The image, laid out for 0x10000.
QByteArray etagAnswerImage();

// The ETag of stored bytes: their SHA-256 in quotes.
QByteArray etagOf(const QByteArray &stored);

// The rows of a _data(): path, accept and match (QList<QByteArray>: each Accept-Encoding and
// If-None-Match line), status, etag, type and vary (empty: no such header), body (200 and 406;
// for 304, what the 200 sends).
void etagAnswerRows();

struct EtagAnswerRow {
  QByteArray path;
  QList<QByteArray> accept, match;
  int status = 0;
  QByteArray etag, type, vary, body;
};
EtagAnswerRow etagAnswerRow();

// A request of the row's path with its lines, ending with Connection: close.
QByteArray etagAnswerRequest(const EtagAnswerRow &row, const QByteArray &method = "GET");

// Compares an answer as it came over HTTP with the current row: status, ETag, Cache-Control
// (no-cache on every answer of these servers), Content-Type, Vary, Content-Length and the body's
// bytes (a 304 says the 200's length and sends no body).
void compareWithEtagRow(const HttpReply &reply);
