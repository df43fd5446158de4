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
  const std::shared_ptr<const ImageSite> site = site_;  // kept alive while this answer is written
  const SiteResponse response =
      site ? site->respond(method, requestPath(request.url())) : respondWithoutImage(method);

  QHttpServerResponder responder = makeResponder(request, socket);
  responder.writeStatusLine(QHttpServerResponder::StatusCode(response.status));
  for (const auto &[name, value] : responseHeaders(response)) responder.writeHeader(name, value);
  responder.writeBody(response.body.constData(), response.sendBody ? response.body.size() : 0);
  return true;
}

void ImageHttpServer::missingHandler(const QHttpServerRequest &, QTcpSocket *) {
  // handleRequest answers every request.
}
