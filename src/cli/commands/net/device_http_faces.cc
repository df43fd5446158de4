#include "cli/commands/net/device_http_faces.h"

#include "cli/text/numbers.h"
#include "core/errors.h"
#include "core/usable_cores.h"
#include "link/descriptor_room.h"
#include "net/mhd_loop.h"

namespace {
// A device's listening socket and its client; a web server's listening socket, the library's
// epoll set, the descriptor its acceptor keeps in reserve, and a few clients (a browser opens
// several). The threads' own few are in the reserve kept for everything else.
constexpr int kPerDevice = 2 + 6;

// Up to this many devices, each server has a line of its own at the start.
constexpr int kLinesEach = 10;
}  // namespace

std::optional<QString> DeviceHttpFaces::descriptorShortfall(int count) {
  const DescriptorRoom room = raiseDescriptorLimit();
  const qint64 needed = qint64(count) * kPerDevice;
  if (needed <= room.free) return std::nullopt;
  return QStringLiteral(
             "--http: %1 with a web server each need %2 open files, and this process "
             "may open %3 more (its limit is %4: ulimit -n); run fewer devices")
      .arg(counted(count, "device"), grouped(needed), grouped(room.free), grouped(room.limit));
}

void DeviceHttpFaces::start(const ListenAddress &first, int count, const QString &imageFile,
                            NameEncoding names, const ImageHttpServer::ExchangeLog &log) {
  // Every thread before any server listens: what cannot be had is said first. Fewer threads
  // than cores only make the bench slower; none cannot serve at all.
  const unsigned wanted = std::min(unsigned(count), usableCores());
  std::optional<QString> why;
  while (threads_.size() < wanted && !why) {
    try {
      threads_.push_back(std::make_shared<MhdThread>());
    } catch (const WebupError &error) {
      why = error.message();
    }
  }
  if (threads_.empty()) throw WebupError("--http: " + why.value_or(QString()));
  ListenAddress listen = first;
  for (int offset = 0; offset < count; ++offset) {
    if (first.port != 0) listen.port = quint16(first.port + offset);
    auto face = std::make_unique<DeviceHttpFace>();
    face->start(listen, imageFile, names, log, threads_[size_t(offset) % threads_.size()]);
    faces_.push_back(std::move(face));
  }
}

QStringList DeviceHttpFaces::startLines(quint16 devicePort) const {
  const int count = int(faces_.size());
  if (count == 1) return {"serving " + front().url()};
  QStringList lines;
  if (count <= kLinesEach) {
    for (int offset = 0; offset < count; ++offset)
      lines << QStringLiteral("%1: serving %2").arg(devicePort + offset).arg(faces_[offset]->url());
    return lines;
  }
  return {QStringLiteral("serving each device on a port of its own, in order: %1 at %2 to %3 at %4")
              .arg(devicePort)
              .arg(front().url())
              .arg(devicePort + count - 1)
              .arg(faces_.back()->url())};
}
