#include "net/image_http_server.h"

#include <microhttpd.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

#include "core/errors.h"
#include "net/http_connections.h"
#include "net/listen_socket.h"
#include "net/mhd_loop.h"
#include "net/proxied_requests.h"
#include "net/proxy_guard.h"
#include "net/reload_script.h"
#include "net/reload_streams.h"

using Clock = HttpConnections::Clock;

// The library's daemon, what it knows of each connection, and its place on the thread that runs
// it.
class ImageHttpServer::Daemon {
 public:
  explicit Daemon(ImageHttpServer &server)
      : server_(server),
        connections_(server.limits_.timeout, server.limits_.connections),
        streams_(server.generation_, server.limits_.eventStreams) {}
  ~Daemon() {
    proxy_.reset();  // first: no answer it had on its way pokes the loop any more
    loop_.reset();
    if (!mhd_) return;
    streams_.endAll();
    if (proxied_) proxied_->endAll();
    MHD_run(mhd_);          // without waiting: the streams resumed say their end
    MHD_stop_daemon(mhd_);  // closes every connection, here, now the loop is gone
  }
  // Takes the listening socket, also when it fails. Throws WebupError.
  void start(int listenFd);
  // A new site: the streams say so.
  void poke() { loop_->poke(); }

 private:
  MHD_Result answer(MHD_Connection *c, const char *url, const char *method, const char *upload,
                    size_t *uploadSize, void **request);
  bool passesOn(MHD_Connection *c, const char *url);
  MHD_Result queueProxied(MHD_Connection *c, const char *url, const QByteArray &method,
                          const ProxyAnswer &answer);
  MHD_Result queue(MHD_Connection *c, const char *url, const QByteArray &method,
                   const SiteResponse &response, std::shared_ptr<const ImageSite> site);
  SiteResponse respond(MHD_Connection *c, const char *url, const QByteArray &method,
                       std::shared_ptr<const ImageSite> &site);
  MHD_Result openStream(MHD_Connection *c, const char *url);
  static MHD_Result answerCallback(void *cls, MHD_Connection *c, const char *url,
                                   const char *method, const char *, const char *upload,
                                   size_t *uploadSize, void **request) {
    return static_cast<Daemon *>(cls)->answer(c, url, method, upload, uploadSize, request);
  }
  static void connectionCallback(void *cls, MHD_Connection *c, void **,
                                 MHD_ConnectionNotificationCode code);
  static void completedCallback(void *cls, MHD_Connection *c, void **, MHD_RequestTerminationCode);

  ImageHttpServer &server_;
  MHD_Daemon *mhd_ = nullptr;
  HttpConnections connections_;
  ReloadStreams streams_;
  std::unique_ptr<MhdLoop> loop_;
  std::unique_ptr<HttpProxy> proxy_;
  std::optional<ProxiedRequests> proxied_;
  std::optional<ProxyGuard> guard_;
};

namespace {
// The path reaches ImageSite as it was sent, which decodes it its own way.
size_t keepEscapes(void *, MHD_Connection *, char *text) { return std::strlen(text); }

// The length a request's headers announce for its body, when they do.
std::optional<quint64> announcedLength(MHD_Connection *c) {
  if (MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING))
    return std::nullopt;
  bool ok = false;
  const quint64 length =
      QByteArray(MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH))
          .toULongLong(&ok);
  return ok ? std::optional(length) : std::nullopt;
}

// The value of each line of the field `field`, in order: a list may come on several lines.
QList<QByteArray> fieldLines(MHD_Connection *c, const char *field) {
  struct Lines {
    const char *field;
    QList<QByteArray> values;
  } lines{field, {}};
  MHD_get_connection_values(
      c, MHD_HEADER_KIND,
      [](void *cls, MHD_ValueKind, const char *name, const char *value) {
        auto *lines = static_cast<Lines *>(cls);
        if (::strcasecmp(name, lines->field) == 0)
          lines->values.append(QByteArray(value ? value : ""));
        return MHD_YES;
      },
      &lines);
  return lines.values;
}

// Whether every field name is a token (RFC 9110 §5.1). The library takes a line folded onto the
// next (obs-fold, RFC 9112 §5.2) into the name it makes of it: a server that passes requests on
// refuses such a request, so that nothing of it reaches the device.
bool fieldNamesAreTokens(MHD_Connection *c) {
  bool tokens = true;
  MHD_get_connection_values(
      c, MHD_HEADER_KIND,
      [](void *cls, MHD_ValueKind, const char *name, const char *) {
        static const QByteArray extra = "!#$%&'*+-.^_`|~";
        bool &tokens = *static_cast<bool *>(cls);
        tokens = tokens && *name != 0;
        for (const char *at = name; tokens && *at; ++at)
          tokens = std::isalnum(static_cast<unsigned char>(*at)) || extra.contains(*at);
        return tokens ? MHD_YES : MHD_NO;
      },
      &tokens);
  return tokens;
}

SiteResponse respondBadField(const QByteArray &method) {
  SiteResponse response;
  response.status = 400;
  response.setHeader("Content-Type", "text/plain");
  response.setHeader("Cache-Control", "no-cache");
  response.body =
      "400 Bad Request: a header field is folded onto a second line, or its name is not a "
      "token; send each field on one line.\n";
  response.setHeader("Content-Length", QByteArray::number(response.body.size()));
  response.sendBody = method != "HEAD";
  return response;
}

// What an answer needs kept until the library has sent it: the body, and for a file the site
// whose image the body is a view into.
struct KeptBody {
  std::shared_ptr<const ImageSite> site;
  QByteArray body;
};

MHD_Result queueResponse(MHD_Connection *c, const SiteResponse &response,
                         std::shared_ptr<const ImageSite> site) {
  auto *kept = new KeptBody{std::move(site), response.body};
  // HEAD and 304 are given GET's body too: the library writes its length and leaves the body
  // out.
  MHD_Response *r = MHD_create_response_from_buffer_with_free_callback_cls(
      size_t(kept->body.size()), const_cast<char *>(kept->body.constData()),
      [](void *cls) { delete static_cast<KeptBody *>(cls); }, kept);
  if (!r) {
    delete kept;
    return MHD_NO;
  }
  for (const auto &[name, value] : responseHeaders(response))
    if (name != MHD_HTTP_HEADER_CONTENT_LENGTH)  // the library's own, from the body
      MHD_add_response_header(r, name.constData(), value.constData());
  const MHD_Result queued = MHD_queue_response(c, unsigned(response.status), r);
  MHD_destroy_response(r);
  return queued;
}
}  // namespace

MHD_Result ImageHttpServer::Daemon::queue(MHD_Connection *c, const char *url,
                                          const QByteArray &method, const SiteResponse &response,
                                          std::shared_ptr<const ImageSite> site) {
  if (server_.log_)
    server_.log_({method, QByteArray(url), response.status,
                  response.sendBody ? qint64(response.body.size()) : 0});
  return queueResponse(c, response, std::move(site));
}

MHD_Result ImageHttpServer::Daemon::queueProxied(MHD_Connection *c, const char *url,
                                                 const QByteArray &method,
                                                 const ProxyAnswer &answer) {
  if (server_.log_) server_.log_({method, QByteArray(url), answer.status, answer.body.size()});
  MHD_Response *r = MHD_create_response_from_buffer(size_t(answer.body.size()),
                                                    const_cast<char *>(answer.body.constData()),
                                                    MHD_RESPMEM_MUST_COPY);
  if (!r) return MHD_NO;
  for (const auto &[name, value] : answer.headers)
    if (name.compare("date", Qt::CaseInsensitive) != 0)  // the library writes its own
      MHD_add_response_header(r, name.constData(), value.constData());
  const MHD_Result queued = MHD_queue_response(c, unsigned(answer.status), r);
  MHD_destroy_response(r);
  return queued;
}

// Whether a request goes to the proxy: its path is not in the site, and not serve's own.
bool ImageHttpServer::Daemon::passesOn(MHD_Connection *c, const char *url) {
  if (!proxied_) return false;
  const QByteArray path = requestPath(url);
  if (server_.reload_ && path == kReloadPath) return false;
  // The preview's manifest is the new pages', or none: the device's would tell its old version.
  if (namesManifest(path)) return false;
  const std::shared_ptr<const ImageSite> site = server_.site();
  return site &&
         site->respond("GET", path, fieldLines(c, MHD_HTTP_HEADER_ACCEPT_ENCODING)).status == 404;
}

MHD_Result ImageHttpServer::Daemon::answer(MHD_Connection *c, const char *url, const char *method,
                                           const char *upload, size_t *uploadSize, void **request) {
  HttpConnections::Connection *connection = connections_.find(c);
  if (!connection) return MHD_NO;
  const QByteArray verb(method);
  const qsizetype limit = server_.limits_.bodyBytes;
  if (!*request) {  // the headers are in
    *request = connection;
    if (proxied_ && !fieldNamesAreTokens(c)) {
      HttpConnections::arrived(*connection);
      return queue(c, url, verb, respondBadField(verb), nullptr);
    }
    if (passesOn(c, url)) {
      if (const std::optional<ProxyAnswer> refused = guard_->refusal(
              verb, url, fieldLines(c, MHD_HTTP_HEADER_HOST), fieldLines(c, "Sec-Fetch-Site"))) {
        HttpConnections::arrived(*connection);
        return queueProxied(c, url, verb, *refused);
      }
      proxied_->open(c);
    }
    const std::optional<quint64> length = announcedLength(c);
    if (!length || *length <= quint64(limit)) return MHD_YES;
    // Before any of the body is read, and so without a 100 Continue; the library closes after.
    HttpConnections::arrived(*connection);
    return queue(c, url, verb, respondTooLarge(verb, limit), nullptr);
  }
  if (*uploadSize) {  // a piece of the body: only one passed on is kept, within the limit
    connection->bodyBytes += qsizetype(*uploadSize);
    if (proxied_ && proxied_->has(c) && connection->bodyBytes <= limit)
      proxied_->append(c, upload, *uploadSize);
    *uploadSize = 0;
    return MHD_YES;
  }
  HttpConnections::arrived(*connection);
  // The library cannot answer while a body is still coming: a long one is refused at its end.
  if (connection->bodyBytes > limit)
    return queue(c, url, verb, respondTooLarge(verb, limit), nullptr);
  if (proxied_ && proxied_->has(c)) {
    const std::optional<ProxyAnswer> proxied = proxied_->step(c, method, url);
    if (!proxied) return MHD_YES;  // held back until the answer is in
    proxied_->forget(c);
    return queueProxied(c, url, verb, *proxied);
  }
  if (server_.reload_ && verb == "GET" && requestPath(url) == kReloadPath)
    return openStream(c, url);
  std::shared_ptr<const ImageSite> site;
  const SiteResponse response = respond(c, url, verb, site);
  return queue(c, url, verb, response, std::move(site));
}

SiteResponse ImageHttpServer::Daemon::respond(MHD_Connection *c, const char *url,
                                              const QByteArray &method,
                                              std::shared_ptr<const ImageSite> &site) {
  quint64 generation = 0;
  {
    const std::lock_guard lock(server_.siteMutex_);
    site = server_.site_;
    generation = server_.generation_;
  }
  if (!site) return respondWithoutImage(method);
  const QByteArray path = requestPath(url);
  const QList<QByteArray> accept = fieldLines(c, MHD_HTTP_HEADER_ACCEPT_ENCODING);
  SiteResponse response =
      site->respond(method, path, accept, fieldLines(c, MHD_HTTP_HEADER_IF_NONE_MATCH));
  if (!server_.reload_ || !asksForPage(fieldLines(c, MHD_HTTP_HEADER_ACCEPT))) return response;
  // A page the browser holds from a serve without the script is sent again, with it.
  if (response.status == 304) response = site->respond(method, path, accept);
  return takesReloadScript(response) ? withReloadScript(response, generation) : response;
}

MHD_Result ImageHttpServer::Daemon::openStream(MHD_Connection *c, const char *url) {
  MHD_Response *r = streams_.open(c);
  if (!r) return MHD_NO;
  if (server_.log_) server_.log_({"GET", QByteArray(url), 200, -1});
  const MHD_Result queued = MHD_queue_response(c, MHD_HTTP_OK, r);
  MHD_destroy_response(r);
  loop_->poke();  // for the stream it may have ended to make room
  return queued;
}

void ImageHttpServer::Daemon::connectionCallback(void *cls, MHD_Connection *c, void **,
                                                 MHD_ConnectionNotificationCode code) {
  HttpConnections &connections = static_cast<Daemon *>(cls)->connections_;
  if (code == MHD_CONNECTION_NOTIFY_STARTED)
    connections.opened(c, MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD)->connect_fd,
                       Clock::now());
  else
    connections.closed(c);
}

void ImageHttpServer::Daemon::completedCallback(void *cls, MHD_Connection *c, void **,
                                                MHD_RequestTerminationCode) {
  Daemon &daemon = *static_cast<Daemon *>(cls);
  if (daemon.proxied_) daemon.proxied_->forget(c);
  if (HttpConnections::Connection *connection = daemon.connections_.find(c))
    daemon.connections_.answered(*connection, Clock::now());
}

void ImageHttpServer::Daemon::start(int listenFd) {
  const HttpLimits &limits = server_.limits_;
  // Places beyond the limit for the connections shut to make room, until the library has seen
  // them end.
  constexpr unsigned kClosing = 16;
  const unsigned mostHeld = limits.connections + kClosing;
  // No MHD_USE_ERROR_LOG: it would print a line for every client that goes away early. The loop
  // takes the newcomers itself: see MhdLoop.
  // Held back between two events, a reload stream costs the loop nothing.
  std::shared_ptr<MhdThread> thread = server_.thread_;
  if (!thread) {
    try {
      thread = std::make_shared<MhdThread>();
    } catch (const WebupError &) {
      ::close(listenFd);
      throw;
    }
  }
  const unsigned flags =
      MHD_USE_EPOLL | MHD_USE_NO_LISTEN_SOCKET |
      (server_.reload_ || server_.proxy_ ? unsigned(MHD_ALLOW_SUSPEND_RESUME) : 0u);
  mhd_ = MHD_start_daemon(flags, 0, nullptr, nullptr, &answerCallback, this,
                          MHD_OPTION_CONNECTION_LIMIT, mostHeld, MHD_OPTION_CONNECTION_TIMEOUT,
                          unsigned(limits.timeout.count()), MHD_OPTION_CONNECTION_MEMORY_LIMIT,
                          limits.connectionMemory, MHD_OPTION_UNESCAPE_CALLBACK, &keepEscapes,
                          nullptr, MHD_OPTION_NOTIFY_CONNECTION, &connectionCallback, this,
                          MHD_OPTION_NOTIFY_COMPLETED, &completedCallback, this, MHD_OPTION_END);
  if (!mhd_) {
    ::close(listenFd);
    throw WebupError("libmicrohttpd did not start");
  }
  if (server_.proxy_) {  // before the loop's thread reads it; an answer comes once it runs
    proxy_ = std::make_unique<HttpProxy>(*server_.proxy_, limits);
    proxied_.emplace(*proxy_, [this] { loop_->poke(); });
    guard_.emplace(server_.listenAddress_);
  }
  loop_ =
      std::make_unique<MhdLoop>(std::move(thread), mhd_, connections_, listenFd, mostHeld, [this] {
        streams_.wake();
        if (proxied_) proxied_->wake();
      });
}

ImageHttpServer::ImageHttpServer(HttpLimits limits) : limits_(limits) {}

ImageHttpServer::~ImageHttpServer() = default;

void ImageHttpServer::listen(const QHostAddress &address, quint16 port) {
  listenAddress_ = address;
  const int fd = openListenSocket(address, port);
  const quint16 bound = boundPort(fd);
  auto daemon = std::make_unique<Daemon>(*this);
  daemon->start(fd);
  port_ = bound;
  daemon_ = std::move(daemon);
}

void ImageHttpServer::setSite(std::shared_ptr<const ImageSite> site) {
  {
    const std::lock_guard lock(siteMutex_);
    site_ = std::move(site);
    ++generation_;
  }
  if (reload_ && daemon_) daemon_->poke();
}

std::shared_ptr<const ImageSite> ImageHttpServer::site() const {
  const std::lock_guard lock(siteMutex_);
  return site_;
}
