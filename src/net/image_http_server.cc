#include "net/image_http_server.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>

namespace {
QByteArray methodName(QHttpServerRequest::Method method) {
  switch (method) {
    case QHttpServerRequest::Method::Get:
      return "GET";
    case QHttpServerRequest::Method::Head:
      return "HEAD";
    case QHttpServerRequest::Method::Post:
      return "POST";
    case QHttpServerRequest::Method::Put:
      return "PUT";
    case QHttpServerRequest::Method::Delete:
      return "DELETE";
    case QHttpServerRequest::Method::Options:
      return "OPTIONS";
    case QHttpServerRequest::Method::Patch:
      return "PATCH";
    case QHttpServerRequest::Method::Connect:
      return "CONNECT";
    case QHttpServerRequest::Method::Trace:
      return "TRACE";
    default:
      return {};
  }
}
}  // namespace

ImageHttpServer::ImageHttpServer(QObject *parent) : QAbstractHttpServer(parent) {}

bool ImageHttpServer::listen(const QHostAddress &address, quint16 port) {
  // Our own QTcpServer, so that a failure to listen can say why.
  auto *tcp = new QTcpServer(this);
  if (!tcp->listen(address, port)) {
    error_ = tcp->errorString();
    delete tcp;
    return false;
  }
  bind(tcp);
  tcp_ = tcp;
  return true;
}

quint16 ImageHttpServer::port() const { return tcp_ ? tcp_->serverPort() : 0; }

QString ImageHttpServer::errorString() const { return error_; }

bool ImageHttpServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) {
  const QByteArray method = methodName(request.method());
  // Qt has split the request line already; the encoded path is as near to the bytes sent as it
  // keeps (%2F stays encoded, the query is apart).
  const QByteArray path = request.url().path(QUrl::FullyEncoded).toLatin1();
  const std::shared_ptr<const ImageSite> site = site_;  // kept alive while this answer is written
  const SiteResponse response = site ? site->respond(method, path) : respondWithoutImage(method);

  QHttpServerResponder responder = makeResponder(request, socket);
  responder.writeStatusLine(QHttpServerResponder::StatusCode(response.status));
  responder.writeHeader("Content-Type", response.contentType);
  responder.writeHeader("Content-Length", QByteArray::number(response.contentLength));
  // A page checked before flashing changes with every pack: the browser must ask again.
  responder.writeHeader("Cache-Control", "no-cache");
  if (!response.allow.isEmpty()) responder.writeHeader("Allow", response.allow);
  responder.writeBody(response.body.constData(), response.sendBody ? response.body.size() : 0);
  return true;
}

void ImageHttpServer::missingHandler(const QHttpServerRequest &, QTcpSocket *) {
  // handleRequest answers every request.
}
