#include "core/image_site.h"

#include <QLocale>

#include "core/image_manifest.h"
#include "webimg/webimg_answer.h"
#include "webimg/webimg_path.h"

namespace {
QByteArray html(const QString &text) { return text.toHtmlEscaped().toUtf8(); }

// What a 404 lists, made once per image and copied into every 404: the first files whose entries
// fit, enough to find one's way, and a count of the rest. An image may hold 65,536 files or a
// name tens of kilobytes long; a page that listed them all would be megabytes, copied per 404.
constexpr qsizetype kListedFiles = 100;
constexpr qsizetype kListedBytes = 16 * 1024;
constexpr qsizetype kShownChars = 200;  // of a name; longer ones end in "…"

QString cut(QString name) {
  if (name.size() <= kShownChars) return name;
  name.truncate(name[kShownChars - 1].isHighSurrogate() ? kShownChars - 1 : kShownChars);
  return name + QStringLiteral("…");
}

// "1 file", "1,234 more files".
QByteArray fileCount(qsizetype count, const char *more = "") {
  return QLocale(QLocale::English).toString(qint64(count)).toUtf8() + ' ' + more +
         (count == 1 ? "file" : "files");
}

QByteArray listEntry(const ImageEntry &file, NameEncoding names) {
  const QByteArray shown = html(cut(displayName(rootedName(file.name), names)));
  // A link only where a browser following it reaches the file, as on the device.
  const bool reached = reachableByLink(file.name, names);
  const std::optional<QByteArray> link = reached ? linkPath(file.name, names) : std::nullopt;
  QByteArray entry = "<li>";
  if (link)
    entry += "<a href=\"" + html(QString::fromLatin1(link->toPercentEncoding("/"))) + "\">" +
             shown + "</a>";
  else
    entry += shown;
  entry += " (" + QByteArray::number(file.size) + " bytes)";
  if (!link)
    entry +=
        " &mdash; no link reaches it: a browser asks for names in UTF-8, and the "
        "device compares the stored bytes";
  return entry + "</li>\n";
}
}  // namespace

ImageSite::ImageSite(const QByteArray &image, NameEncoding names, std::optional<quint32> start)
    : image_(image), names_(names), contents_(readImage(image, start)) {
  const qsizetype count = contents_.files.size();
  QByteArray entries;
  qsizetype listed = 0;
  // A file whose entry does not fit is left for the count, and the next ones may still fit.
  for (qsizetype i = 0; i < count && listed < kListedFiles; ++i) {
    const QByteArray entry = listEntry(contents_.files[i], names);
    if (entries.size() + entry.size() > kListedBytes) continue;
    entries += entry;
    ++listed;
  }
  if (listed < count) entries += "<li>and " + fileCount(count - listed, "more ") + "</li>\n";
  listing_ = "It holds " + fileCount(count) + ":</p>\n<ul>\n" + entries + "</ul>\n</body></html>\n";
  const ImageFile file{image_, contents_};
  const std::optional<ImageManifest> manifest = imageManifest(file);
  tagged_ = manifest && manifest->readable && !manifestProblem(file, names);
}

namespace {
bool readsOnly(const QByteArray &method) { return method == "GET" || method == "HEAD"; }

SiteResponse text(int status, const QByteArray &method, const QByteArray &body) {
  SiteResponse response;
  response.status = status;
  response.contentType = "text/plain; charset=utf-8";
  response.body = body;
  response.contentLength = body.size();
  response.sendBody = method != "HEAD";
  return response;
}

SiteResponse notAllowed(const QByteArray &method) {
  SiteResponse response =
      text(405, method, "405 Method Not Allowed: only GET and HEAD read the image.\n");
  response.allow = "GET, HEAD";
  return response;
}
}  // namespace

QList<std::pair<QByteArray, QByteArray>> responseHeaders(const SiteResponse &response) {
  QList<std::pair<QByteArray, QByteArray>> headers;
  if (response.status != 304) {  // a 304 describes no body of its own
    headers.emplaceBack("Content-Type", response.contentType);
    if (!response.contentEncoding.isEmpty())
      headers.emplaceBack("Content-Encoding", response.contentEncoding);
  }
  headers.emplaceBack("Content-Length", QByteArray::number(response.contentLength));
  if (!response.etag.isEmpty()) headers.emplaceBack("ETag", response.etag);
  // A page checked before flashing changes with every pack: the browser must ask again.
  headers.emplaceBack("Cache-Control", response.cacheControl);
  if (!response.vary.isEmpty()) headers.emplaceBack("Vary", response.vary);
  if (!response.allow.isEmpty()) headers.append({"Allow", response.allow});
  return headers;
}

QByteArray requestPath(const QByteArray &target) {
  if (target.startsWith('/')) return target;
  const qsizetype scheme = target.indexOf("://");
  if (scheme <= 0) return target;
  const qsizetype path = target.indexOf('/', scheme + 3);
  return path < 0 ? QByteArray("/") : target.mid(path);
}

SiteResponse respondWithoutImage(const QByteArray &method) {
  if (!readsOnly(method)) return notAllowed(method);
  return text(503, method,
              "503 Service Unavailable: no complete web image has arrived yet. Send one with "
              "webup upgrade or the window's Upgrade button, then reload.\n");
}

SiteResponse respondTooLarge(const QByteArray &method, qsizetype limit) {
  return text(413, method,
              "413 Content Too Large: the pages are only read, and a request body longer than " +
                  QByteArray::number(limit) + " bytes is not taken.\n");
}

// The device's own path rule and answer rule (firmware/webimg), so that what `webup serve`
// answers is what a device built on the kit answers: the decoded request bytes against the
// stored bytes, the first file of the chain winning a name that two files share, a gzip form
// sent as stored. Never kinder than the device: a GBK name asked for in UTF-8, as a browser
// asks, is not found here either.
SiteResponse ImageSite::respond(const QByteArray &method, const QByteArray &path,
                                const QList<QByteArray> &acceptEncoding,
                                const QList<QByteArray> &ifNoneMatch) const {
  if (!readsOnly(method)) return notAllowed(method);
  QByteArray wanted(path.size(), Qt::Uninitialized);
  size_t length = 0;
  const webimg_path_verdict verdict =
      webimg_path(path.constData(), size_t(path.size()), wanted.data(), &length);
  wanted.truncate(qsizetype(length));
  webimg_accept accept{};
  for (const QByteArray &line : acceptEncoding)
    webimg_accept_line(&accept, line.constData(), size_t(line.size()));
  webimg_match match{};  // its lines' bytes stay in ifNoneMatch until the answer is made
  for (const QByteArray &line : ifNoneMatch)
    webimg_match_line(&match, line.constData(), size_t(line.size()));
  const auto *bytes = reinterpret_cast<const uint8_t *>(image_.constData());
  webimg_manifest manifest{};
  const bool tagged =
      tagged_ && webimg_manifest_find(bytes, uint32_t(image_.size()), &manifest) == 1;
  webimg_answer answer{};
  answer.status = 404;
  if (verdict == WEBIMG_PATH_OK)
    webimg_answer_path(bytes, uint32_t(image_.size()), tagged ? &manifest : nullptr,
                       wanted.constData(), size_t(wanted.size()), &accept, &match, &answer);
  if (answer.status == 404) return notFound(method, wanted);
  if (answer.status == 406) {
    SiteResponse response = text(406, method, WEBIMG_ANSWER_GZIP_ONLY);
    response.vary = answer.vary;
    return response;
  }
  SiteResponse response;
  response.vary = answer.vary;
  if (answer.etag)
    response.etag =
        '"' + QByteArray(reinterpret_cast<const char *>(answer.etag), WEBIMG_ETAG_DIGITS) + '"';
  // A 304 keeps the body only for its length, which it says as the 200 would.
  response.status = answer.status;
  response.contentType = answer.type;
  response.contentEncoding = answer.encoding;
  response.body = QByteArray::fromRawData(reinterpret_cast<const char *>(answer.file.data),
                                          qsizetype(answer.file.size));
  response.contentLength = response.body.size();
  response.sendBody = method != "HEAD" && answer.status != 304;
  return response;
}

SiteResponse ImageSite::notFound(const QByteArray &method, const QByteArray &wanted) const {
  // Long enough for any real name; a hostile path is not echoed whole.
  constexpr qsizetype kEchoed = 200;
  QString asked = QString::fromUtf8(wanted.left(kEchoed));
  if (wanted.size() > kEchoed) asked += QStringLiteral("…");
  constexpr QByteArrayView head =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>404 Not Found</title></head>\n"
      "<body>\n<h1>404 Not Found</h1>\n<p>The image holds no file <code>";
  constexpr QByteArrayView afterName = "</code>. ";
  const QByteArray shown = html(asked);
  QByteArray page;  // one allocation: a 404 may come often
  page.reserve(head.size() + shown.size() + afterName.size() + listing_.size());
  page.append(head).append(shown).append(afterName).append(listing_);
  SiteResponse response;
  response.status = 404;
  response.contentType = "text/html; charset=utf-8";
  response.body = page;
  response.contentLength = page.size();
  response.sendBody = method != "HEAD";
  return response;
}
