// Any image of a few named files and any request for it, answered as the HTTP face answers: a
// 200 carries exactly the bytes of the one file the path names, with a known web type; anything
// else is the generated 404 listing, 405 or 503 page; HEAD has the headers of GET and no body.
// The expected file comes from a model written apart from the site: its own percent decoding,
// the stored bytes compared as a device compares them (a GBK name is not found by its UTF-8
// form), the first file in the chain winning a name, index.htm before index.html for a folder,
// and a name not held found in its gzip form (NAME.gz), sent as stored with its coding, or 406
// when the request refuses gzip.
//
// Input, split at NUL bytes: options and method, the request path, then name, content, name,
// content... The options byte: 'U' or 'u' for UTF-8 names, any other for GBK; lower case gives
// the site the image's start address, upper case lets the reader work it out.
#include <QStringDecoder>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "core/errors.h"
#include "core/image_site.h"
#include "support/layout_image.h"
#include "webimg/webimg_answer.h"

namespace {
constexpr quint32 kStart = 0x10000;
constexpr qsizetype kMostFiles = 16;
const QByteArray kNotAllowed = "405 Method Not Allowed: only GET and HEAD read the image.\n";
const QByteArray kPlain = "text/plain; charset=utf-8";
const QByteArray kHtml = "text/html; charset=utf-8";
const QByteArray kPageStart = "<!DOCTYPE html>\n";
const QByteArray kPageEnd = "</ul>\n</body></html>\n";
constexpr qsizetype kPageTags = 18;  // '<' of the page around the list
constexpr qsizetype kPageQuotes = 2;
// What a 404 lists at most.
constexpr qsizetype kListedFiles = 100;
constexpr qsizetype kListedBytes = 16 * 1024;

// A broken rule says which one before it stops the run.
#define CHECK(ok)                                                    \
  do {                                                               \
    if (!(ok)) {                                                     \
      std::fprintf(stderr, "broken: %s (line %d)\n", #ok, __LINE__); \
      std::abort();                                                  \
    }                                                                \
  } while (false)

bool knownType(const QByteArray &type) {
  for (const char *known :
       {"text/html", "text/css", "text/javascript", "application/json", "text/plain",
        "application/xml", "image/gif", "image/png", "image/jpeg", "image/svg+xml", "image/x-icon",
        "font/woff", "font/woff2", "application/wasm", "application/octet-stream"})
    if (type == known) return true;
  return false;
}

// Valid as the site's decoder judges it: a name's UTF-8 form must agree with the site's.
bool validUtf8(const QByteArray &bytes) {
  static QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
  decoder.resetState();  // clears the error of Qt's UTF-8 decoder (not of an ICU one, as GBK)
  const QString text = decoder.decode(bytes);  // decodes only when it becomes a QString
  return !decoder.hasError();
}

QByteArray rooted(const QByteArray &name) { return name.startsWith('/') ? name : '/' + name; }

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The name a request path asks for: up to the query or fragment, "%XY" as one byte, any other
// percent sign as it is.
QByteArray askedName(const QByteArray &path) {
  QByteArray name;
  name.reserve(path.size());
  for (qsizetype i = 0; i < path.size() && path[i] != '?' && path[i] != '#'; ++i) {
    if (path[i] == '%' && i + 2 < path.size() && hexDigit(path[i + 1]) >= 0 &&
        hexDigit(path[i + 2]) >= 0) {
      name += char(hexDigit(path[i + 1]) * 16 + hexDigit(path[i + 2]));
      i += 2;
    } else {
      name += path[i];
    }
  }
  return name;
}

QByteArray encodedWhole(const QByteArray &name) {
  QByteArray path(3 * name.size(), '%');
  for (qsizetype i = 0; i < name.size(); ++i) {
    path[3 * i + 1] = "0123456789ABCDEF"[(name[i] >> 4) & 15];
    path[3 * i + 2] = "0123456789ABCDEF"[name[i] & 15];
  }
  return path;
}

struct File {
  QByteArray path;                 // the stored name with a leading "/"
  std::optional<QByteArray> utf8;  // as a browser asks for it, when the name decodes
  // A link in the 404 listing only when a browser following it reaches the file.
  bool linked() const { return utf8 == path; }
  quint32 offset = 0;
  quint32 size = 0;
};

struct Model {
  QByteArray image;
  QList<File> files;

  std::optional<qsizetype> find(const QByteArray &name) const {
    for (qsizetype i = 0; i < files.size(); ++i)
      if (files[i].path == name) return i;
    return std::nullopt;
  }
};

std::optional<QByteArray> utf8Form(const QByteArray &path, NameEncoding names) {
  // UTF-8 names are asked for byte for byte; GBK names in the UTF-8 of their characters.
  if (names == NameEncoding::Utf8) return validUtf8(path) ? std::optional(path) : std::nullopt;
  QStringDecoder decoder("GBK", QStringConverter::Flag::Stateless);
  const QString text = decoder.decode(path);
  if (decoder.hasError()) return std::nullopt;
  return text.toUtf8();
}

void checkNotFound(const SiteResponse &response, const Model &model) {
  CHECK(response.status == 404 && response.contentType() == kHtml);
  const QByteArray &page = response.body;
  CHECK(page.startsWith(kPageStart) && page.endsWith(kPageEnd) && page.isValidUtf8());
  // The first files whose entries fit are listed, and a last line counts the others. Names are
  // escaped, so every "<" is the page's own: the items and links can be counted by their tags.
  const qsizetype count = model.files.size();
  const qsizetype others = page.contains("<li>and ") ? 1 : 0;
  const qsizetype listed = page.count("<li>") - others;
  const qsizetype links = page.count("<li><a href=\"");
  qsizetype linkable = 0, fitting = 0;
  for (const File &file : model.files) {
    linkable += file.linked() ? 1 : 0;
    fitting += 12 * file.path.size() + 160;  // an entry is never longer
  }
  CHECK(listed <= kListedFiles && links <= linkable && listed - links <= count - linkable);
  CHECK((listed < count) == (others == 1));
  if (others)
    CHECK(page.contains("<li>and " + QByteArray::number(count - listed) +
                        (count - listed == 1 ? " more file</li>" : " more files</li>")));
  if (count <= kListedFiles && fitting <= kListedBytes) CHECK(listed == count && links == linkable);
  CHECK(page.count('<') == kPageTags + 4 * links + 2 * (listed - links) + 2 * others);
  CHECK(page.count('"') == kPageQuotes + 2 * links);
  CHECK(page.size() <= 2048 + kListedBytes);  // nor is the path asked for echoed whole
  CHECK(
      page.contains("It holds " + QByteArray::number(count) + (count == 1 ? " file:" : " files:")));
}

// One request with one method, against the site or (without files) no site; takesGzip: what its
// Accept-Encoding says.
void checkAnswer(const SiteResponse &response, const QByteArray &method, const QByteArray &path,
                 const Model &model, const ImageSite *site, bool takesGzip = true) {
  CHECK(response.contentLength() == response.body.size());
  CHECK(response.sendBody == (method != "HEAD"));
  CHECK(response.header("Allow").isEmpty() == (response.status != 405));
  if (method != "GET" && method != "HEAD") {
    CHECK(response.status == 405 && response.body == kNotAllowed &&
          response.contentType() == kPlain && response.header("Allow") == "GET, HEAD");
    return;
  }
  if (!site) {
    CHECK(response.status == 503 && response.contentType() == kPlain &&
          response.body.startsWith("503 Service Unavailable: "));
    return;
  }
  const QByteArray name = askedName(path);
  std::optional<qsizetype> index;
  bool gzip = false;
  const bool folder = name.endsWith('/');
  const QList<QByteArray> forms =
      folder ? QList<QByteArray>{"index.htm", "index.htm.gz", "index.html", "index.html.gz"}
             : QList<QByteArray>{"", ".gz"};
  for (const QByteArray &form : forms)
    if (!index && (index = model.find(name + form))) gzip = form.endsWith(".gz");
  if (!index) return checkNotFound(response, model);
  CHECK(response.header("Vary") == (gzip ? "Accept-Encoding" : ""));
  if (gzip && !takesGzip) {
    CHECK(response.status == 406 && response.contentType() == kPlain &&
          response.body == WEBIMG_ANSWER_GZIP_ONLY && response.contentEncoding().isEmpty());
    return;
  }
  CHECK(response.contentEncoding() == (gzip ? "gzip" : ""));

  const File &file = model.files[*index];
  CHECK(response.status == 200);
  // The bytes of that one file, a view into the image.
  CHECK(response.body.constData() == model.image.constData() + file.offset &&
        response.body.size() == file.size);
  CHECK(knownType(response.contentType()));
  if (folder) CHECK(response.contentType() == "text/html");
}

void ask(const Model &model, const ImageSite *site, const QByteArray &method,
         const QByteArray &path) {
  const auto answer = [&](const QByteArray &asked) {
    return site ? site->respond(asked, path) : respondWithoutImage(asked);
  };
  const SiteResponse response = answer(method);
  checkAnswer(response, method, path, model, site);
  if (method != "GET") return;
  const SiteResponse head = answer("HEAD");
  checkAnswer(head, "HEAD", path, model, site);
  CHECK(head.status == response.status && head.body == response.body &&
        responseHeaders(head) == responseHeaders(response));
}

// The input's fields, as views into it: copying each field was a large part of every run.
QList<QByteArray> fieldsOf(const char *data, qsizetype size) {
  QList<QByteArray> fields;
  for (qsizetype start = 0;;) {
    const char *nul = static_cast<const char *>(std::memchr(data + start, 0, size_t(size - start)));
    const qsizetype end = nul ? nul - data : size;
    fields.append(QByteArray::fromRawData(data + start, end - start));
    if (!nul) return fields;
    start = end + 1;
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QList<QByteArray> fields = fieldsOf(reinterpret_cast<const char *>(data), qsizetype(size));
  const QByteArray options = fields.value(0);
  const char kind = options.isEmpty() ? 'G' : options[0];
  const NameEncoding names = (kind == 'U' || kind == 'u') ? NameEncoding::Utf8 : NameEncoding::Gbk;
  const QByteArray method = options.mid(1);
  const QByteArray path = fields.value(1);

  QList<ImageFileBytes> stored;
  for (qsizetype at = 2; at < fields.size() && stored.size() < kMostFiles; at += 2)
    if (!fields[at].isEmpty()) stored.append({fields[at], fields.value(at + 1)});

  Model model;
  std::optional<ImageSite> site;
  if (!stored.isEmpty()) {
    try {
      model.image = layoutImage(kStart, stored);
    } catch (const WebupError &) {
      return 0;  // past the limits of an image: nothing to serve
    }
    // What the builder lays out, the reader takes.
    site.emplace(model.image, names,
                 kind >= 'a' && kind <= 'z' ? std::optional(kStart) : std::nullopt);
    quint32 offset = 4;
    for (const ImageFileBytes &file : stored) {
      offset += file.name.size() + 1;
      model.files.append({rooted(file.name), utf8Form(rooted(file.name), names), offset,
                          quint32(file.content.size())});
      offset += file.content.size();
    }
    const QList<ImageEntry> &read = site->contents().files;
    CHECK(read.size() == model.files.size());
    for (qsizetype i = 0; i < read.size(); ++i)
      CHECK(read[i].name == stored[i].name && read[i].dataOffset == model.files[i].offset);
  }
  const ImageSite *served = site ? &*site : nullptr;

  ask(model, served, method, path);
  // The path as the HTTP face hands it over: an absolute URL cut to its path.
  ask(model, served, "GET", requestPath(path));
  // Each stored name asked for whole, in its own bytes (a 200 unless it ends in "/") and in UTF-8,
  // as a browser asks (found only when that is the stored name, as on a device).
  const auto askFor = [&](const QByteArray &name) {
    const QByteArray path = encodedWhole(name);
    checkAnswer(served->respond("GET", path), "GET", path, model, served);
    checkAnswer(served->respond("GET", path, {"gzip;q=0"}), "GET", path, model, served, false);
  };
  for (const File &file : model.files) {
    askFor(file.path);
    if (file.utf8 && *file.utf8 != file.path) askFor(*file.utf8);
  }
  return 0;
}
