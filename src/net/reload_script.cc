#include "net/reload_script.h"

namespace {
// The stream says the generation served at once, so that a pack that lands between the page's
// answer and the stream's start still reloads it.
QByteArray script(quint64 generation) {
  return "<script>(function(){var s=new EventSource(\"" + QByteArray(kReloadPath) +
         "\");s.onmessage=function(e){if(e.data!==\"" + QByteArray::number(generation) +
         "\"){s.close();location.reload();}};})();</script>";
}
}  // namespace

bool asksForPage(const QList<QByteArray> &accept) {
  for (const QByteArray &line : accept)
    for (const QByteArray &item : line.split(','))
      if (item.split(';').value(0).trimmed().toLower() == "text/html") return true;
  return false;
}

bool takesReloadScript(const SiteResponse &response) {
  return response.status == 200 && response.contentEncoding.isEmpty() &&
         response.contentType.toLower().startsWith("text/html");
}

SiteResponse withReloadScript(SiteResponse response, quint64 generation) {
  QByteArray body = response.body;  // a copy: the stored bytes stay as they are
  const qsizetype end = body.toLower().lastIndexOf("</body>");
  body.insert(end < 0 ? body.size() : end, script(generation));
  response.body = body;
  response.contentLength = body.size();
  response.etag.clear();
  return response;
}

QByteArray reloadEvent(quint64 generation) {
  return "data: " + QByteArray::number(generation) + "\n\n";
}
