// webup serve IMAGE|DIR [--listen HOST:PORT] [--start HEX] [--max HEX] [--names gbk|utf-8]:
// the pages of a web image in a browser before they are flashed.
#include <QEventLoop>
#include <QFileInfo>
#include <memory>

#include "cli/commands/net/listen_address.h"
#include "cli/commands/net/site_source.h"
#include "cli/options/image_options.h"
#include "cli/options/option_parser.h"
#include "net/image_http_server.h"

// Reads the options, loads the image or packs the folder once, listens, and then serves from an
// event loop. The exit code comes from the parser, the option reader or failure(); ExitOk is
// returned only if that loop ends.
int runServe(const QStringList &args, CommandIo &io) {
  const QString command = "serve";
  QCommandLineParser parser;
  parser.addPositionalArgument("IMAGE|DIR", "A web image file, or a folder to pack in memory.");
  const QCommandLineOption listenOption(
      "listen", "Address and port to serve on (default 127.0.0.1:8080; port 0 picks one).",
      "HOST:PORT", "127.0.0.1:8080");
  parser.addOption(listenOption);
  parser.addOption(startOption(
      "Device address: where the folder is packed for, or what the image is checked against, "
      "hexadecimal."));
  parser.addOption({"max", "Longest image accepted, in bytes, hexadecimal.", "HEX"});
  parser.addOption(namesOption());
  // A value here is the code to exit with at once; an empty result means the run goes on to read
  // the options.
  if (auto done = parseCommandLine(
          parser, args, io,
          "IMAGE|DIR [--listen HOST:PORT] [--start HEX --max HEX] [--names gbk|utf-8]",
          "Serves the files of a web image over HTTP, the way the device will: by their stored\n"
          "names, index.htm for a folder, types by extension, 404 with a list of the files.\n"
          "A folder is packed in memory as 'webup pack' packs it, and packed again whenever a\n"
          "file under it changes; a pack that is refused keeps the previous image served.\n"
          "Runs until stopped (Ctrl-C). Exits 1 when there is nothing to serve or the address\n"
          "cannot be listened on, 2 on bad usage.",
          {"webup serve site --start 10000 --max 20800     # then open http://127.0.0.1:8080/",
           "webup serve 1.bin --listen :8080"}))
    return *done;

  OptionReader read(parser, io, command);
  const QStringList positional = read.positional();
  // Refusals are gathered rather than returned. value(0) gives an empty path when none was given,
  // and read.ok() ends the run once every option has been checked.
  if (positional.size() != 1) read.refuse("give exactly one image or folder");
  SiteSource::Options options;
  // A folder is packed at --start; an image is only checked against it.
  options.start = QFileInfo(positional.value(0)).isDir() ? packStartFrom(read) : read.hex("start");
  options.max = read.hex("max");
  options.names = read.names();
  std::optional<ListenAddress> listen = parseListenAddress(parser.value(listenOption));
  if (!listen) read.refuse("--listen needs HOST:PORT, such as 127.0.0.1:8080");
  if (!read.ok()) return read.code();

  std::unique_ptr<SiteSource> made;
  if (QFileInfo(positional[0]).isDir()) {
    const std::optional<QByteArray> folder = folderFrom(read, positional[0]);
    // When there are no folder bytes, the reader's code is the result.
    if (!folder) return read.code();
    made = std::make_unique<SiteSource>(*folder, positional[0], options);
  } else {
    made = std::make_unique<SiteSource>(positional[0], options);
  }
  SiteSource &source = *made;
  // A reason here means there is no first image to serve, so the run fails before anything
  // listens.
  if (const std::optional<QString> reason = source.load()) return failure(io, command, *reason);
  ImageHttpServer server;
  server.setSite(source.site());
  if (!server.listen(listen->host, listen->port))
    return failure(io, command,
                   "cannot listen on " + parser.value(listenOption) + ": " + server.errorString());
  // With port 0 the system picks a free port. Reading it back makes the printed URL show the real
  // port.
  listen->port = server.port();

  const auto say = [&](const QString &line) {
    io.out << line << '\n';
    io.out.flush();
  };
  say("serving " + listen->url());
  const QString what = source.isFolder() ? "packed " : "image ";
  say(what + source.budget());
  // The handlers capture source, server and io by reference; these live as long as the loop below.
  // A repack swaps the served site, while a refusal only reports and keeps the site.
  QObject::connect(&source, &SiteSource::repacked, [&] {
    server.setSite(source.site());
    say("packed " + source.budget());
  });
  QObject::connect(&source, &SiteSource::refused, [&](const QString &reason) {
    io.err << errorLine(command, reason + "; still serving the previous image") << '\n';
    io.err.flush();
  });
  // Nothing here ends this loop, so the command serves until the process is stopped.
  QEventLoop loop;
  loop.exec();
  return ExitOk;
}
