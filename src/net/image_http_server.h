#pragma once

#include <QAbstractHttpServer>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <memory>

#include "core/image_site.h"

// HTTP over a web image: Qt HTTP Server parses the requests, ImageSite answers them, this class
// only carries the answer to the socket. The site can be replaced at any time (a new pack, a
// new upgrade); each request is answered from the site current when it arrives. The image's
// bytes are shared, never copied per request.
class ImageHttpServer : public QAbstractHttpServer {
  Q_OBJECT
 public:
  explicit ImageHttpServer(QObject *parent = nullptr);

  bool listen(const QHostAddress &address, quint16 port);  // port 0 picks a free one
  quint16 port() const;
  QString errorString() const;

  // Null serves 503 until a site comes.
  void setSite(std::shared_ptr<const ImageSite> site) { site_ = std::move(site); }
  std::shared_ptr<const ImageSite> site() const { return site_; }

 protected:
  bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
  void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

 private:
  QPointer<QTcpServer> tcp_;
  QString error_;
  std::shared_ptr<const ImageSite> site_;
};
