#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <optional>

#include "net/http_proxy.h"

// Who `serve --proxy` passes on for. A page of another site must not reach the device's API
// through the preview: not by a name it points at 127.0.0.1 (DNS rebinding: the browser then
// sends that name as Host), nor by a form or fetch() that changes something (the browser says
// Sec-Fetch-Site: cross-site).
class ProxyGuard {
 public:
  explicit ProxyGuard(const QHostAddress &listen) : listen_(listen) {}

  // The answer that refuses the request, or nothing when it may go on: 421 for a Host that names
  // neither the listen address nor localhost (any address literal when serve listens on every
  // address; no Host at all is HTTP/1.0, which no browser sends), and the same for the host of
  // an absolute-form target, which stands for Host (RFC 9112 §3.2.2); 403 for a cross-site
  // request other than GET or HEAD.
  std::optional<ProxyAnswer> refusal(const QByteArray &method, const QByteArray &target,
                                     QList<QByteArray> host,
                                     const QList<QByteArray> &fetchSite) const;

 private:
  bool ours(const QByteArray &host) const;
  QHostAddress listen_;
};

// Whether a request path names the image's manifest, however it is spelled (percent-encoded,
// with dot segments or doubled slashes): it is the preview's own, never the device's.
bool namesManifest(const QByteArray &path);
