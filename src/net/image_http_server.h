#pragma once

#include <QHostAddress>
#include <QString>
#include <memory>
#include <mutex>

#include "core/image_site.h"
#include "net/http_limits.h"

// HTTP over a web image: GNU libmicrohttpd reads the requests and writes the answers on a thread
// of this server's own, ImageSite decides them, this class only hands them over, within
// HttpLimits. The site can be replaced at any time (a new pack, a new upgrade); each request is
// answered from the site current when it has arrived, and that site stays alive until the answer
// has gone. The image's bytes are shared, never copied per request.
class ImageHttpServer {
 public:
  explicit ImageHttpServer(HttpLimits limits = {});
  ~ImageHttpServer();
  ImageHttpServer(const ImageHttpServer &) = delete;
  ImageHttpServer &operator=(const ImageHttpServer &) = delete;

  // Port 0 picks a free one. Throws ListenError when the socket cannot be had, WebupError when
  // the library cannot run on it.
  void listen(const QHostAddress &address, quint16 port);
  quint16 port() const { return port_; }

  // Null serves 503 until a site comes. From any thread.
  void setSite(std::shared_ptr<const ImageSite> site);
  std::shared_ptr<const ImageSite> site() const;

 private:
  class Daemon;  // the library's daemon and the thread that runs it

  HttpLimits limits_;
  quint16 port_ = 0;
  mutable std::mutex siteMutex_;
  std::shared_ptr<const ImageSite> site_;
  std::unique_ptr<Daemon> daemon_;  // last: it stops before the site goes
};
