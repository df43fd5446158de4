#include "net/reload_script.h"

#include <zlib.h>

#include <cctype>
#include <optional>

#include "core/gzip_form.h"

namespace {
// The stream says the generation served at once, so that a pack that lands between the page's
// answer and the stream's start still reloads it.
QByteArray script(quint64 generation) {
  return "<script>(function(){var s=new EventSource(\"" + QByteArray(kReloadPath) +
         "\");s.onmessage=function(e){if(e.data!==\"" + QByteArray::number(generation) +
         "\"){s.close();location.reload();}};})();</script>";
}

// The browser looks for the page's encoding in this many bytes (HTML's prescan).
constexpr qsizetype kPrescan = 1024;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Past what may come before anything of the page's own: white space, comments, the doctype.
qsizetype pastPrologue(const QByteArray &page) {
  qsizetype at = page.startsWith("\xEF\xBB\xBF") ? 3 : 0;
  while (true) {
    while (at < page.size() && isSpace(page[at])) ++at;
    const QByteArray next = page.mid(at, 9).toLower();
    qsizetype end = -1;
    if (next.startsWith("<!--"))
      end = page.indexOf("-->", at + 4) < 0 ? -1 : page.indexOf("-->", at + 4) + 3;
    else if (next == "<!doctype")
      end = page.indexOf('>', at) < 0 ? -1 : page.indexOf('>', at) + 1;
    if (end < 0) return at;
    at = end;
  }
}

// Past the <meta> that names the charset within the prescan's bytes; nothing when none does, or
// when an element whose text is not markup (a script, a title) comes first: the script must
// not land inside it.
std::optional<qsizetype> pastCharsetMeta(const QByteArray &page, qsizetype from) {
  static const QList<QByteArray> rawText{"script",   "style",     "title",   "textarea",
                                         "xmp",      "iframe",    "noembed", "noframes",
                                         "noscript", "plaintext", "template"};
  const QByteArray head = page.left(kPrescan).toLower();
  for (qsizetype at = head.indexOf('<', from); at >= 0; at = head.indexOf('<', at + 1)) {
    if (head.mid(at, 4) == "<!--") {
      at = head.indexOf("-->", at + 4);
      if (at < 0) return std::nullopt;
      continue;
    }
    qsizetype name = at + 1;
    while (name < head.size() && std::isalnum(static_cast<unsigned char>(head[name]))) ++name;
    const QByteArray tag = head.mid(at + 1, name - at - 1);
    const qsizetype end = head.indexOf('>', at);
    if (end < 0 || rawText.contains(tag)) return std::nullopt;
    if (tag == "meta" && head.mid(at, end - at).contains("charset")) return end + 1;
  }
  return std::nullopt;
}

QByteArray gzipFast(const QByteArray &raw) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return {};
  QByteArray out(qsizetype(deflateBound(&z, uLong(raw.size()))) + 32, Qt::Uninitialized);
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(raw.constData()));
  z.avail_in = uInt(raw.size());
  z.next_out = reinterpret_cast<Bytef *>(out.data());
  z.avail_out = uInt(out.size());
  const int done = deflate(&z, Z_FINISH);
  out.truncate(qsizetype(z.total_out));
  deflateEnd(&z);
  return done == Z_STREAM_END ? out : QByteArray();
}
}  // namespace

bool asksForPage(const QList<QByteArray> &accept) {
  for (const QByteArray &line : accept)
    for (const QByteArray &item : line.split(','))
      if (item.split(';').value(0).trimmed().toLower() == "text/html") return true;
  return false;
}

bool takesReloadScript(const SiteResponse &response) {
  return response.status == 200 &&
         (response.contentEncoding().isEmpty() || response.contentEncoding() == "gzip") &&
         response.contentType().toLower().startsWith("text/html");
}

qsizetype reloadScriptPlace(const QByteArray &page) {
  const qsizetype start = pastPrologue(page);
  return pastCharsetMeta(page, start).value_or(start);
}

SiteResponse withReloadScript(SiteResponse response, quint64 generation) {
  const bool gzip = !response.contentEncoding().isEmpty();
  QByteArray body;  // a copy: the stored bytes stay as they are
  if (gzip) {
    Parsed<QByteArray> page = gunzip(response.body);
    if (!page) return response;
    body = std::move(*page);
  } else {
    body = response.body;
  }
  body.insert(reloadScriptPlace(body), script(generation));
  if (gzip) body = gzipFast(body);
  if (body.isEmpty()) return response;
  response.body = body;
  response.setHeader("Content-Length", QByteArray::number(body.size()));
  response.removeHeader("ETag");
  return response;
}

QByteArray reloadEvent(quint64 generation) {
  return "data: " + QByteArray::number(generation) + "\n\n";
}
