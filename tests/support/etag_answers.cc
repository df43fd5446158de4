/*
 * Builds a data table of HTTP requests against one image that holds a page and a gzip-compressed
 * script, with the reply each server is expected to give. The ETag is the quoted SHA-256 hex of a
 * file's stored bytes. etagAnswerRows derives each row's expected headers and body from a short
 * list of cases. etagAnswerRequest writes the raw request for the current row, and
 * compareWithEtagRow checks a parsed reply against that row.
 */
#include "support/etag_answers.h"

#include <QTest>

#include "support/gzip_bytes.h"
#include "support/manifest_image.h"
#include "webimg/webimg_answer.h"

namespace {
const QByteArray kIndex = "<p>the first page</p>\n";
const QByteArray kScript = "document.title = 'gzip-compressed';\n";
}  // namespace

// Taken over the stored bytes, so a gzip file's tag is the hash of its compressed form.
QByteArray etagOf(const QByteArray &stored) { return '"' + sha256Hex(stored) + '"'; }

// The script exists only as /app.js.gz, so a request for /app.js is answered from the compressed
// copy.
QByteArray etagAnswerImage() {
  return manifestImage({{"/index.htm", kIndex}, {"/app.js.gz", gzipBytes(kScript)}}, 0x10000);
}

void etagAnswerRows() {
  QTest::addColumn<QByteArray>("path");
  QTest::addColumn<QList<QByteArray>>("accept");
  QTest::addColumn<QList<QByteArray>>("match");
  QTest::addColumn<int>("status");
  QTest::addColumn<QByteArray>("etag");
  QTest::addColumn<QByteArray>("type");
  QTest::addColumn<QByteArray>("vary");
  QTest::addColumn<QByteArray>("body");
  const QByteArray page = etagOf(kIndex), script = etagOf(gzipBytes(kScript));
  // A tag of bytes the image never holds, so it matches no file.
  const QByteArray other = etagOf("another page");
  const QByteArray html = "text/html", js = "text/javascript";
  const QByteArray gzip = "Accept-Encoding";
  // accept defaults to empty, which sends no Accept-Encoding line.
  struct Row {
    const char *name;
    QByteArray path;
    QList<QByteArray> match;
    int status;
    QList<QByteArray> accept{};
  };
  const QList<Row> rows = {
      {"a page", "/index.htm", {}, 200},
      {"a folder's page", "/", {}, 200},
      {"its tag", "/index.htm", {page}, 304},
      {"its tag, weak", "/index.htm", {"W/" + page}, 304},
      {"*", "/", {"*"}, 304},
      {"in a list", "/index.htm", {other + ", " + page}, 304},
      {"on a second line", "/index.htm", {other, page}, 304},
      {"blanks and empty elements", "/index.htm", {" ,\t" + page + " , ,"}, 304},
      {"another tag", "/index.htm", {other}, 200},
      {"the gzip form's tag", "/index.htm", {script}, 200},
      {"an empty field", "/index.htm", {""}, 200},
      // Out of the grammar: disregarded, the page sent whole.
      {"unquoted", "/index.htm", {sha256Hex(kIndex)}, 200},
      {"w/ in lower case", "/index.htm", {"w/" + page}, 200},
      {"the tag, then junk", "/index.htm", {page + ", junk"}, 200},
      {"the tag, then an unreadable line", "/index.htm", {page, "\"a"}, 200},
      {"* beside the tag", "/index.htm", {"*, " + page}, 200},
      {"* and the tag on two lines", "/index.htm", {"*", page}, 200},
      {"more lines than are kept", "/index.htm", {other, other, other, other, page}, 200},
      // A gzip form has its own tag.
      {"a gzip form", "/app.js", {}, 200},
      {"a gzip form, its tag", "/app.js", {script}, 304},
      {"a gzip form, the page's tag", "/app.js", {page}, 200},
      {"a gzip form asked for as stored", "/app.js.gz", {script}, 304},
      {"a gzip form refused", "/app.js", {script}, 406, {"identity"}},
      // No tag of its own: always whole.
      {"the manifest", "/webimg.json", {"*"}, 200},
      {"no such file", "/missing.htm", {"*"}, 404},
  };
  // Built from the same files and start as etagAnswerImage, so it is the body expected for
  // /webimg.json.
  const QByteArray manifest =
      manifestOf({{"/index.htm", kIndex}, {"/app.js.gz", gzipBytes(kScript)}}, 0x10000);
  for (const Row &row : rows) {
    // Covers both /app.js and the stored /app.js.gz.
    const bool isScript = row.path.startsWith("/app.js");
    // Only the name without .gz gets a Vary: Accept-Encoding header.
    const bool coded = row.path == "/app.js";
    QByteArray etag = isScript ? script : page, type = isScript ? js : html;
    QByteArray body = isScript ? gzipBytes(kScript) : kIndex;
    // The stored name is served as raw bytes, not as JavaScript.
    if (row.path == "/app.js.gz") type = "application/octet-stream";
    if (row.path == "/webimg.json") {
      etag = {};
      type = "application/json";
      body = manifest;
    }
    if (row.status == 304) type = {};  // and the body only for its length
    // A 406 is expected when the client accepts only identity for a file held only in gzip form.
    if (row.status == 406) {
      etag = {};
      type = "text/plain; charset=utf-8";
      body = WEBIMG_ANSWER_GZIP_ONLY;
    }
    if (row.status == 404) etag = type = body = {};
    QTest::newRow(row.name) << row.path << row.accept << row.match << row.status << etag << type
                            << (coded ? gzip : QByteArray()) << body;
  }
}

EtagAnswerRow etagAnswerRow() {
  QFETCH(QByteArray, path);
  QFETCH(QList<QByteArray>, accept);
  QFETCH(QList<QByteArray>, match);
  QFETCH(int, status);
  QFETCH(QByteArray, etag);
  QFETCH(QByteArray, type);
  QFETCH(QByteArray, vary);
  QFETCH(QByteArray, body);
  return {path, accept, match, status, etag, type, vary, body};
}

// Each list entry becomes its own header line, which is how the rows test tags spread over several
// lines.
QByteArray etagAnswerRequest(const EtagAnswerRow &row, const QByteArray &method) {
  QByteArray request = method + ' ' + row.path + " HTTP/1.1\r\nHost: device\r\n";
  for (const QByteArray &line : row.accept) request += "Accept-Encoding: " + line + "\r\n";
  for (const QByteArray &line : row.match) request += "If-None-Match: " + line + "\r\n";
  return request + "Connection: close\r\n\r\n";
}

// Cache-Control must be "no-cache" on every reply, 404 included.
void compareWithEtagRow(const HttpReply &reply) {
  const EtagAnswerRow row = etagAnswerRow();
  QCOMPARE(reply.status, row.status);
  QCOMPARE(reply.headers.value("etag"), row.etag);
  QCOMPARE(reply.headers.value("cache-control"), QByteArray("no-cache"));
  if (row.status == 404) return;  // each server words its own
  QCOMPARE(reply.headers.value("content-type"), row.type);
  QCOMPARE(reply.headers.value("vary"), row.vary);
  QCOMPARE(reply.headers.value("content-length"), QByteArray::number(row.body.size()));
  // A 304 carries no body, yet its Content-Length must still give the whole file's size.
  QCOMPARE(reply.body, row.status == 304 ? QByteArray() : row.body);
}
