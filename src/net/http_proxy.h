#pragma once

#include <QByteArray>
#include <QList>
#include <QThread>
#include <QUrl>
#include <functional>
#include <utility>

#include "net/http_limits.h"

class QNetworkAccessManager;

using HeaderList = QList<std::pair<QByteArray, QByteArray>>;

// A request that `serve --proxy` passes on, as it came: the target (path and query), the
// headers without the hop-by-hop ones, and the body.
struct ProxyRequest {
  QByteArray method;
  QByteArray target;
  HeaderList headers;
  QByteArray body;
};

// What comes back: the status, headers (hop-by-hop ones and the length dropped, Cache-Control
// no-store, so that no browser keeps it as the device's page) and body; 502 with a line that
// says why when the server does not answer whole within the time-out or answers too long.
struct ProxyAnswer {
  int status = 502;
  HeaderList headers;
  QByteArray body;
};

// Whether a header is one of a single connection's (RFC 9110 §7.6.1), never passed on.
bool isHopByHop(const QByteArray &name, const QList<QByteArray> &connectionNames);

// Asks a device's web server, on a thread of the proxy's own, so that neither the server's loop
// nor serve's repacking waits on it. No redirect is followed, no cookie or cache kept.
class HttpProxy {
 public:
  HttpProxy(const QUrl &base, const HttpLimits &limits);
  ~HttpProxy();  // what is still on its way is dropped: done is not called for it
  HttpProxy(const HttpProxy &) = delete;
  HttpProxy &operator=(const HttpProxy &) = delete;

  // From any thread; done runs on the proxy's thread, once.
  void forward(ProxyRequest request, std::function<void(ProxyAnswer)> done);

 private:
  QUrl base_;
  HttpLimits limits_;
  QThread thread_;
  QNetworkAccessManager *manager_;
};
