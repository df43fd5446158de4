#pragma once

#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

#include "cli/commands/net/device_http.h"

// One web server for each emulated device, on consecutive ports from the one --http names, each
// serving its own device's last image: a bench asks every device for its own pages.
class DeviceHttpFaces {
 public:
  // Why `count` devices with a web server each cannot run within the descriptors this process
  // may open, or nothing; raises the soft limit first. Said before anything listens.
  static std::optional<QString> descriptorShortfall(int count);

  // Listens for each device in turn, the servers spread over one thread per core the process
  // may use (never one per device). Throws WebupError naming the port that cannot be had, or
  // saying that no thread can be started, before any server listens; the servers opened before
  // it close again.
  // log: told of each answer of every server, on its thread.
  void start(const ListenAddress &first, int count, const QString &imageFile, NameEncoding names,
             const ImageHttpServer::ExchangeLog &log = {});
  bool running() const { return !faces_.empty(); }
  DeviceHttpFace &at(int offset) { return *faces_[size_t(offset)]; }
  const DeviceHttpFace &front() const { return *faces_.front(); }

  // Which server serves which device, for the devices on consecutive ports from devicePort:
  // a line each, prefixed with the device's port, or one line for them all when they are many.
  QStringList startLines(quint16 devicePort) const;

 private:
  std::vector<std::shared_ptr<MhdThread>> threads_;
  std::vector<std::unique_ptr<DeviceHttpFace>> faces_;  // last: they leave their threads
};
