/*
 * Runs a device's HTTP side on an ImageHttpServer. start sets the names, thread and exchange log,
 * serves an image file if one is given, and then listens. received swaps in the site of a newly
 * received image.
 */
#include "cli/commands/net/device_http.h"

#include "cli/options/image_options.h"
#include "core/errors.h"

void DeviceHttpFace::start(const ListenAddress &listen, const QString &imageFile,
                           NameEncoding names, ImageHttpServer::ExchangeLog log,
                           std::shared_ptr<MhdThread> thread) {
  names_ = names;
  server_.setThread(std::move(thread));
  server_.setExchangeLog(std::move(log));
  if (!imageFile.isEmpty()) {
    try {
      // An image that does not read is reported under "--image", before anything listens.
      first_ = readImageFile(imageFile);
      server_.setSite(std::make_shared<const ImageSite>(first_, names));
    } catch (const WebupError &error) {
      throw WebupError("--image: " + error.message());
    }
  }
  try {
    server_.listen(listen.host, listen.port);
  } catch (const WebupError &error) {
    throw WebupError("--http: " + listenFailure(listen.url(), error));
  }
  listen_ = listen;
  // listen_ keeps the port the server reports after listening, not the one that was asked for.
  listen_.port = server_.port();
  running_ = true;
}

// The new ImageSite is built before setSite is called, so an image that does not read leaves the
// old site in place; its message is returned and nothing is thrown.
std::optional<QString> DeviceHttpFace::received(const QByteArray &image) {
  try {
    server_.setSite(std::make_shared<const ImageSite>(image, names_));
    return std::nullopt;
  } catch (const WebupError &error) {
    return error.message();
  }
}
