#include "core/image_site.h"

#include <QLocale>

#include "core/device_verdict.h"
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
  // As a device holding no key finds it: the manifest lists every file as it is.
  tagged_ = imageManifest(file) && deviceVerdict(file).taken();
}

QByteArray SiteResponse::header(QByteArrayView name) const {
  for (const auto &[key, value] : headers)
    if (key == name) return value;
  return {};
}

void SiteResponse::setHeader(const QByteArray &name, const QByteArray &value) {
  for (auto &[key, old] : headers)
    if (key == name) {
      old = value;
      return;
    }
  headers.emplaceBack(name, value);
}

void SiteResponse::removeHeader(QByteArrayView name) {
  headers.removeIf([&](const auto &line) { return line.first == name; });
}

const HeaderLines &responseHeaders(const SiteResponse &response) { return response.headers; }

namespace {
// The kit's answer as a response: its pairs and its body copied, nothing added. A file's body
// stays a view into the image bytes.
SiteResponse fromKit(const webimg_answer &answer) {
  SiteResponse response;
  response.status = answer.status;
  for (unsigned k = 0; k < answer.headers; ++k)
    response.headers.emplaceBack(
        QByteArray(answer.header[k].name),
        QByteArray(answer.header[k].value, qsizetype(answer.header[k].length)));
  const auto *body = reinterpret_cast<const char *>(answer.body);
  response.body = answer.body == answer.file.data && body
                      ? QByteArray::fromRawData(body, qsizetype(answer.body_length))
                      : QByteArray(body, qsizetype(answer.body_length));
  response.sendBody = answer.send_body != 0;
  return response;
}

SiteResponse answerWithout(const QByteArray &method, bool bodyTooLong, qsizetype limit) {
  webimg_request request{};
  request.method = method.constData();
  request.method_length = size_t(method.size());
  request.body_too_long = bodyTooLong;
  request.body_limit = uint32_t(limit);
  webimg_answer answer{};
  webimg_answer_request(nullptr, 0, nullptr, &request, &answer);
  return fromKit(answer);
}
}  // namespace

QByteArray requestPath(const QByteArray &target) {
  if (target.startsWith('/')) return target;
  const qsizetype scheme = target.indexOf("://");
  if (scheme <= 0) return target;
  const qsizetype path = target.indexOf('/', scheme + 3);
  return path < 0 ? QByteArray("/") : target.mid(path);
}

SiteResponse respondWithoutImage(const QByteArray &method) {
  return answerWithout(method, false, 0);
}

SiteResponse respondTooLarge(const QByteArray &method, qsizetype limit) {
  return answerWithout(method, true, limit);
}

// The device's own path rule and answer rule (firmware/webimg), so that what `webup serve`
// answers is what a device built on the kit answers: the decoded request bytes against the
// stored bytes, the first file of the chain winning a name that two files share, a gzip form
// sent as stored. Never kinder than the device: a GBK name asked for in UTF-8, as a browser
// asks, is not found here either.
SiteResponse ImageSite::respond(const QByteArray &method, const QByteArray &path,
                                const QList<QByteArray> &acceptEncoding,
                                const QList<QByteArray> &ifNoneMatch) const {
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
  webimg_request request{};
  request.method = method.constData();
  request.method_length = size_t(method.size());
  request.path = verdict == WEBIMG_PATH_OK ? wanted.constData() : nullptr;
  request.path_length = size_t(wanted.size());
  request.accept = &accept;
  request.match = &match;
  webimg_answer answer{};
  webimg_answer_request(bytes, uint32_t(image_.size()), tagged ? &manifest : nullptr, &request,
                        &answer);
  SiteResponse response = fromKit(answer);
  // serve's 404 lists the image's files, where a device has only its line.
  if (answer.status == 404) withListing(response, wanted);
  return response;
}

void ImageSite::withListing(SiteResponse &response, const QByteArray &wanted) const {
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
  response.setHeader("Content-Type", "text/html; charset=utf-8");
  response.setHeader("Content-Length", QByteArray::number(page.size()));
  response.body = page;
}
