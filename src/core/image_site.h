#pragma once

// The files of a web image as a small device web server serves them: a request's path is
// percent-decoded and looked up among the stored names, "/" and "/dir/" give index.htm (or
// index.html), the type comes from the extension, a name held only as NAME.gz is sent as stored
// with Content-Encoding: gzip (406 when Accept-Encoding rules gzip out), anything else is a 404
// that lists the image. With a manifest that lists the files as they are, each has an ETag (its
// SHA-256) and If-None-Match gets 304. The device kit's rule decides
// (firmware/webimg/webimg_answer.h).
// Only bytes of the image are ever served: there is no other place to look.
// Sans-I/O: a request in, a response out; the HTTP adapter writes it.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <optional>
#include <utility>

#include "core/image_reader.h"
#include "core/stored_name.h"

struct SiteResponse {
  int status = 200;            // 200, 304, 404, 405, 406, 413 for a long body, 503 without an image
  QByteArray contentType;      // the Content-Type header; 304: none
  QByteArray contentEncoding;  // "gzip" for a file sent in its gzip form, else empty: none
  QByteArray vary;             // "Accept-Encoding" where that header decided, else empty: none
  QByteArray etag;             // the ETag header, quotes and all, else empty: none
  QByteArray cacheControl = "no-cache";  // every answer: a page changes with every pack
  QByteArray body;                       // for a file, a view into the image bytes: no copy
  qsizetype contentLength = 0;           // Content-Length: the body's length, also for HEAD and 304
  bool sendBody = true;                  // false for HEAD and 304
  QByteArray allow;                      // the Allow header of a 405
};

// The headers of a response in the order they are written; HEAD gets the very same as GET. A 304
// has those a cache updates (ETag, Cache-Control, Vary) and the Content-Length the 200 would
// have, as every server of webup answers it: no type, no coding, no body.
QList<std::pair<QByteArray, QByteArray>> responseHeaders(const SiteResponse &response);

// The path of a request target as respond() takes it, still percent-encoded, so that "%2F" stays
// apart from the query and "?" in a name can be asked for: an absolute URL
// ("http://host/a.htm"), which a server must take too, is cut to its path.
QByteArray requestPath(const QByteArray &target);

// The answer while there is no image to serve yet (an emulator that has received none): 503
// with a line that says how to send one; 405 for methods other than GET and HEAD.
SiteResponse respondWithoutImage(const QByteArray &method);

// The answer to a request whose body is longer than `limit` bytes: no request reads a body, so
// none is kept.
SiteResponse respondTooLarge(const QByteArray &method, qsizetype limit);

class ImageSite {
 public:
  // Reads the image through the strict reader; throws its WebupError when it is refused. The
  // bytes are shared, not copied, and stay alive as long as the site.
  ImageSite(const QByteArray &image, NameEncoding names, std::optional<quint32> start = {});

  // method as the request line gives it ("GET"); path as it was sent, possibly with a query;
  // acceptEncoding the value of each Accept-Encoding line of the request, none when it sent none;
  // ifNoneMatch the same of If-None-Match.
  SiteResponse respond(const QByteArray &method, const QByteArray &path,
                       const QList<QByteArray> &acceptEncoding = {},
                       const QList<QByteArray> &ifNoneMatch = {}) const;

  const QByteArray &image() const { return image_; }
  const ImageContents &contents() const { return contents_; }
  NameEncoding names() const { return names_; }

 private:
  SiteResponse notFound(const QByteArray &method, const QByteArray &decodedPath) const;

  QByteArray image_;
  NameEncoding names_;
  ImageContents contents_;
  QByteArray listing_;  // the end of a 404 page: the image's first files, and how many more
  // The image holds a manifest that lists every file as it is: its hashes are the files' ETags.
  // One that does not (a folder's webimg.json left from an older image) would keep a browser on
  // an old page, and a device refuses such an image: no ETags then.
  bool tagged_ = false;
};
