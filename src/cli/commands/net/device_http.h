#pragma once

#include <QString>
#include <optional>

#include "cli/commands/net/listen_address.h"
#include "core/stored_name.h"
#include "net/image_http_server.h"

// The emulator's other face: the last complete image it received, served over HTTP the way the
// device's own web server would serve it, so a browser shows what a flash just put there.
class DeviceHttpFace {
 public:
  // Listens; starts with the image in imageFile when one is given. Throws WebupError with the
  // reason, "--image: ..." or "--http: ...", when it cannot.
  // log: told of each answer, on the server's thread.
  // thread: the one it runs on, shared with other devices' servers; none for one of its own.
  void start(const ListenAddress &listen, const QString &imageFile, NameEncoding names,
             ImageHttpServer::ExchangeLog log = {}, std::shared_ptr<MhdThread> thread = {});
  bool running() const { return running_; }
  QString url() const { return listen_.url(); }
  // The image --image named, as read; empty without one.
  const QByteArray &firstImage() const { return first_; }
  // A complete image arrived: served from now on. The reason when it is no readable image; the
  // one served before stays, and so does the emulator, which notes it and serves on.
  std::optional<QString> received(const QByteArray &image);

 private:
  ImageHttpServer server_;
  ListenAddress listen_;
  QByteArray first_;
  NameEncoding names_ = NameEncoding::Gbk;
  bool running_ = false;
};
