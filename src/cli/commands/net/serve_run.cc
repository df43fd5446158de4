// webup serve IMAGE|DIR [--listen HOST:PORT] [--start HEX] [--max HEX] [--names gbk|utf-8]
// [--gzip] [--manifest] [--version TEXT] [--compatible TEXT] [--sign FILE] [--dump] [--reload]
// [--proxy URL] [--settle MS] [--quiet]: the pages of a web image in a browser before they are
// flashed.
#include <sys/stat.h>

#include <QEventLoop>
#include <QUrl>
#include <memory>

#include "cli/commands/net/listen_address.h"
#include "cli/commands/net/network_runs.h"
#include "cli/commands/net/request_log.h"
#include "cli/commands/net/site_source.h"
#include "cli/options/image_options.h"
#include "cli/options/option_reader.h"
#include "core/errors.h"
#include "core/path_text.h"
#include "net/image_http_server.h"

namespace {
const QString kCommand = "serve";

struct ServeRequest {
  QString path;                      // as typed
  std::optional<QByteArray> folder;  // when it names a folder
  SiteSource::Options options;
  ListenAddress listen;
  QString listenText;
  bool quiet = false;         // no line for each request
  bool reload = false;        // the browser reloads a page after each repack
  std::optional<QUrl> proxy;  // where the paths the image does not hold are asked for
};

std::optional<ServeRequest> parseServe(OptionReader &read) {
  ServeRequest request;
  const QStringList positional = read.positional();
  if (positional.size() != 1) read.refuse("give exactly one image or folder");
  request.path = positional.value(0);
  struct stat st {};
  const bool isFolder = statPath(request.path, st) && S_ISDIR(st.st_mode);
  // A folder is packed at --start; an image is only checked against it.
  request.options.start = isFolder ? packStartFrom(read) : read.hex("start");
  request.options.max = read.hex("max");
  request.options.names = read.names();
  request.options.excludes = excludesFrom(read);
  if (!isFolder && !request.options.excludes.isEmpty())
    read.refuse("--exclude goes with a folder, not an image");
  request.options.dump = read.isSet("dump");
  request.options.gzip = read.isSet("gzip");
  if (!isFolder && request.options.gzip) read.refuse("--gzip goes with a folder, not an image");
  // Before the key is read: an image is served as it is, never signed again.
  if (!isFolder && read.isSet("sign")) read.refuse("--sign goes with a folder, not an image");
  request.options.manifest = manifestFrom(read);
  if (!isFolder && request.options.manifest)
    read.refuse("--manifest, --version and --compatible go with a folder, not an image");
  if (isFolder && request.options.dump) read.refuse("--dump goes with an image file, not a folder");
  request.options.settleMs = int(read.number("settle", 0, 60000, "a number of milliseconds"));
  request.quiet = read.isSet("quiet");
  request.reload = read.isSet("reload");
  if (read.isSet("proxy")) {
    const QUrl proxy(read.text("proxy"), QUrl::StrictMode);
    if (proxy.scheme() == "http" && !proxy.host().isEmpty() && !proxy.hasQuery() &&
        !proxy.hasFragment())
      request.proxy = proxy;
    else
      read.refuse("--proxy needs an http:// URL, such as http://192.168.0.1/");
  }
  request.listenText = read.text("listen");
  if (const auto listen = parseListenAddress(request.listenText))
    request.listen = *listen;
  else
    read.refuse("--listen needs HOST:PORT, such as 127.0.0.1:8080");
  if (isFolder) request.folder = folderFrom(read, request.path);
  if (!read.ok()) return std::nullopt;
  return request;
}

// Serves until the process is stopped, saying what is served each time it changes.
int serve(SiteSource &source, ServeRequest &request, CommandIo &io) {
  RequestLog log(io.err, request.quiet);
  ImageHttpServer server;  // after the log: it stops before the log goes
  server.setExchangeLog(log.hook());
  server.setReload(request.reload);
  if (request.proxy) server.setProxy(*request.proxy);
  server.setSite(source.site());
  try {
    server.listen(request.listen.host, request.listen.port);
  } catch (const WebupError &error) {
    throw WebupError(listenFailure(request.listenText, error));
  }
  request.listen.port = server.port();
  const auto say = [&](const QString &line) {
    io.out << line << '\n';
    io.out.flush();
  };
  say("serving " + request.listen.url());
  say((source.isFolder() ? "packed " : "image ") + source.budget());
  QObject::connect(&source, &SiteSource::repacked, [&](const QString &againAs) {
    server.setSite(source.site());
    const QString what = source.isFolder() ? "folder" : "image";
    say((source.isFolder() ? "packed " : "image ") + source.budget() +
        (againAs.isEmpty() ? QString() : ": the " + what + " " + againAs));
  });
  QObject::connect(&source, &SiteSource::refused, [&](const QString &reason) {
    log.say(errorLine(kCommand, reason + "; still serving the previous image"));
  });
  QEventLoop loop;
  loop.exec();
  return ExitOk;
}
}  // namespace

int runServe(OptionReader &read) {
  CommandIo &io = read.io();
  std::optional<ServeRequest> request = parseServe(read);
  if (!request) return read.code();
  const std::unique_ptr<SiteSource> source =
      request->folder
          ? std::make_unique<SiteSource>(*request->folder, request->path, request->options)
          : std::make_unique<SiteSource>(request->path, request->options);
  if (const std::optional<QString> reason = source->load()) return failure(io, kCommand, *reason);
  return serve(*source, *request, io);
}
