#pragma once

#include <QHostAddress>
#include <QString>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/image_site.h"
#include "net/http_limits.h"

class MhdThread;

// HTTP over a web image: GNU libmicrohttpd reads the requests and writes the answers on a thread
// of this server's own or one it shares (MhdThread), ImageSite decides them, this class only hands
// them over, within HttpLimits. The site can be replaced at any time (a new pack, a new upgrade);
// each request is answered from the site current when it has arrived, and that site stays alive
// until the answer has gone. The image's bytes are shared, never copied per request.
class ImageHttpServer {
 public:
  // One answer as a log tells it: the request's method and path as sent, the status, and the
  // bytes of body that go with it (none for HEAD and 304; -1 for an event stream).
  struct Exchange {
    QByteArray method;
    QByteArray path;
    int status = 0;
    qint64 bytes = 0;
  };
  using ExchangeLog = std::function<void(const Exchange &)>;

  explicit ImageHttpServer(HttpLimits limits = {});
  ~ImageHttpServer();
  ImageHttpServer(const ImageHttpServer &) = delete;
  ImageHttpServer &operator=(const ImageHttpServer &) = delete;

  // Port 0 picks a free one. Throws ListenError when the socket cannot be had, WebupError when
  // the library cannot run on it.
  void listen(const QHostAddress &address, quint16 port);
  quint16 port() const { return port_; }
  // Before listen(): called on the server's thread for each answer as it is queued. The
  // library's own refusals of requests it cannot read (400, 414, 431) are not told.
  void setExchangeLog(ExchangeLog log) { log_ = std::move(log); }
  // Before listen(), for `serve --reload` only: serves the event stream at kReloadPath
  // (net/reload_script.h), which says each new site, and puts the script that listens to it
  // into the pages a browser loads.
  void setReload(bool on) { reload_ = on; }
  // Before listen(), for `serve --proxy` only: a request for a path the site does not hold is
  // passed on to the web server at base, and its answer back (see HttpProxy), for a request that
  // names this server (see ProxyGuard).
  void setProxy(const QUrl &base) { proxy_ = base; }

  // Before listen(): the thread this server runs on, shared with others (a bench's web servers);
  // without one it has a thread of its own.
  void setThread(std::shared_ptr<MhdThread> thread) { thread_ = std::move(thread); }

  // Null serves 503 until a site comes. From any thread; with reload, each is a new generation.
  void setSite(std::shared_ptr<const ImageSite> site);
  std::shared_ptr<const ImageSite> site() const;

 private:
  class Daemon;  // the library's daemon and the thread that runs it

  HttpLimits limits_;
  ExchangeLog log_;
  bool reload_ = false;
  std::optional<QUrl> proxy_;
  QHostAddress listenAddress_;
  std::shared_ptr<MhdThread> thread_;
  quint16 port_ = 0;
  mutable std::mutex siteMutex_;
  std::shared_ptr<const ImageSite> site_;
  std::atomic<quint64> generation_ = 0;  // of site_, changed under siteMutex_
  std::unique_ptr<Daemon> daemon_;       // last: it stops before the site goes
};
