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

using HeaderLines = QList<std::pair<QByteArray, QByteArray>>;

struct SiteResponse {
  int status = 200;  // 200, 304, 404, 405, 406, 413 for a long body, 503 without an image
  // The kit's header lines, copied in the order they are written (webimg_answer_request):
  // Content-Length among them, the body's length, also for HEAD and 304.
  HeaderLines headers;
  QByteArray body;       // for a file, a view into the image bytes: no copy
  bool sendBody = true;  // false for HEAD and 304

  // The value of the header line `name` (its case as the kit writes it), empty for none.
  QByteArray header(QByteArrayView name) const;
  // Replaces the value of that line, or adds the line at the end.
  void setHeader(const QByteArray &name, const QByteArray &value);
  void removeHeader(QByteArrayView name);
  QByteArray contentType() const { return header("Content-Type"); }
  QByteArray contentEncoding() const { return header("Content-Encoding"); }
  qsizetype contentLength() const { return header("Content-Length").toLongLong(); }
};

// The headers of a response in the order they are written; HEAD gets the very same as GET. A 304
// has those a cache updates (ETag, Cache-Control, Vary) and the Content-Length the 200 would
// have, as every server of webup answers it: no type, no coding, no body.
const HeaderLines &responseHeaders(const SiteResponse &response);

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
  // The kit's 404 made serve's page: the path asked for and the image's first files.
  void withListing(SiteResponse &response, const QByteArray &decodedPath) const;

  QByteArray image_;
  NameEncoding names_;
  ImageContents contents_;
  QByteArray listing_;  // the end of a 404 page: the image's first files, and how many more
  // The image holds a manifest that lists every file as it is: its hashes are the files' ETags.
  // One that does not (a folder's webimg.json left from an older image) would keep a browser on
  // an old page, and a device refuses such an image: no ETags then.
  bool tagged_ = false;
};
