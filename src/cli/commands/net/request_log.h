#pragma once

#include <QTextStream>
#include <mutex>

#include "net/image_http_server.h"

// "GET /index.htm 200 1,234 bytes": the line each answer of an HTTP face leaves on stderr. The
// path's bytes outside printable ASCII are shown as %XX, so that no request writes to the
// terminal what it likes.
QString requestLine(const ImageHttpServer::Exchange &exchange);

// The request lines of a run, written from the server's thread. Every other line the run puts
// on stderr while the server runs goes through say(), under the same lock, so that lines never
// mix; each with its control characters escaped (cli/text/shown_text.h).
class RequestLog {
 public:
  RequestLog(QTextStream &err, bool quiet) : err_(err), quiet_(quiet) {}
  // For ImageHttpServer::setExchangeLog; nothing when quiet. Valid while this log lives.
  ImageHttpServer::ExchangeLog hook();
  void say(const QString &line);

 private:
  std::mutex mutex_;
  QTextStream &err_;
  bool quiet_;
};
