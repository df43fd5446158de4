#pragma once

#include <QByteArray>
#include <QList>

#include "support/http_fetch.h"

// One connection to 127.0.0.1:port with plain blocking calls and time limits, for the clients no
// browser is: one that never reads, one that writes without end, one that writes a byte now and
// then. Nothing arrives unless a call reads, so what the server sends and this side does not
// read stays in the kernel's buffers.
class RawClient {
 public:
  explicit RawClient(quint16 port);
  ~RawClient();
  RawClient(const RawClient &) = delete;
  RawClient &operator=(const RawClient &) = delete;

  bool connected() const { return fd_ >= 0; }
  // Writes bytes `times` over, reading what comes meanwhile as a real client does; false when
  // the server ends the connection (or ms pass) before all is written.
  bool send(const QByteArray &bytes, qint64 times = 1, int ms = 10000);
  // The answers that have come, waiting up to ms for `count` of them in all.
  QList<HttpReply> answers(int count, int ms = 2000);
  // Whether some bytes have come within ms; reads no more than it takes to see some.
  bool someArrive(int ms = 2000);
  // Whether the server has ended the connection within ms, reading what comes on the way.
  bool closedWithin(int ms);
  void close();

 private:
  bool readSome(int ms);  // false once the connection has ended

  int fd_ = -1;
  bool ended_ = false;
  QByteArray pending_;
  QList<HttpReply> answers_;
};

// GET of `path` on a new connection, as a browser asks for it: the answer when it comes whole
// within ms.
std::optional<HttpReply> getWithin(quint16 port, const QByteArray &path, int ms = 2000);
