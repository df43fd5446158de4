#pragma once

// The files of an image asked for over HTTP, the way a browser asks a device for them, so that
// what a device serves can be held against what was sent to it. Each answer is taken as it
// comes: no redirect is followed, nothing is cached or kept between requests, no proxy stands
// between, and a body is read only up to the length asked for.

#include <QByteArray>
#include <QList>
#include <QUrl>
#include <optional>

#include "core/served_check.h"

struct PageRequest {
  // The path as a browser sends it before percent-encoding (linkPath); nothing when no link
  // can name the file.
  std::optional<QByteArray> path;
  qint64 bodyLimit = 0;  // the most of the body kept; an answer longer is cut off
  // Asked for with Accept-Encoding: gzip, as a browser asks, for a page the image stores
  // gzip-compressed; otherwise with identity, so that the bytes come as they are.
  bool acceptGzip = false;
};

struct PageFetchOptions {
  int concurrency = 4;   // requests in flight at once
  int timeoutMs = 5000;  // an answer that sends nothing for this long is given up
  // The whole fetch takes no longer: a server that drips a byte a second passes any inactivity
  // time-out. What has not answered whole by then fails. 0: no bound.
  int wholeMs = 0;
};

// The path a name is asked for by: rooted, every byte but the unreserved ones and "/"
// percent-encoded, so that spaces, "?", "#" and "%" reach the server as they are.
QByteArray requestPathFor(const QByteArray &name);

// The URL a name is asked for at; nothing when no HTTP client can send its path as it is
// ("." and ".." segments, also as %2E, and a leading "//" are taken out on the way, as browsers
// do): the device can never be asked for such a file.
std::optional<QUrl> pageUrl(const QUrl &base, const QByteArray &name);

// GETs each name from base (http://HOST[:PORT]/) on a local event loop; the answers in the
// order of the requests. Once a request fails before the server has answered any, the server is
// taken to be out of reach: those not yet asked for get the same failure rather than each
// waiting out its own time.
QList<ServedAnswer> fetchPages(const QUrl &base, const QList<PageRequest> &requests,
                               const PageFetchOptions &options = {});

// GETs one name from each of many servers (a bench of devices), `concurrency` at a time: each
// answer must come whole within timeoutMs, and a server that fails tells nothing of the others.
// The answers in the order of the bases.
QList<ServedAnswer> fetchFromEach(const QList<QUrl> &bases, const PageRequest &request,
                                  const PageFetchOptions &options);
