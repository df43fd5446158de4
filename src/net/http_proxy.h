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

// Whether a header is one of a single connection's (RFC 9110 §7.6.1) or meant for a proxy
// (Proxy-*), never passed on.
bool isHopByHop(const QByteArray &name, const QList<QByteArray> &connectionNames);
// The names that the Connection fields of `headers` list, in lower case.
QList<QByteArray> connectionNames(const HeaderList &headers);

// The path a target reaches the device's web server at `basePath` (its URL's, encoded) by, as
// sent: an absolute-form target ("http://host/a") is taken as its path, and a path that starts
// with "//" keeps both slashes.
QByteArray proxiedPath(const QByteArray &basePath, const QByteArray &target);

// Asks a device's web server, on a thread of the proxy's own, so that neither the server's loop
// nor serve's repacking waits on it. No redirect is followed, no cookie or cache kept. Each
// request in flight has a connection of its own, opened when it is asked and closed once it is
// answered, and its time runs from the moment the device is asked.
class HttpProxy {
 public:
  HttpProxy(const QUrl &base, const HttpLimits &limits);
  ~HttpProxy();  // what is still on its way is dropped: done is not called for it
  HttpProxy(const HttpProxy &) = delete;
  HttpProxy &operator=(const HttpProxy &) = delete;

  // From any thread; done runs on the proxy's thread, once.
  void forward(ProxyRequest request, std::function<void(ProxyAnswer)> done);

 private:
  void ask(const ProxyRequest &request, const std::function<void(ProxyAnswer)> &done);
  int takeLane();

  QUrl base_;
  HttpLimits limits_;
  QThread thread_;
  QNetworkAccessManager *manager_;
  QList<int> lanes_;  // requests in flight on each lane; on the proxy's thread only
};
